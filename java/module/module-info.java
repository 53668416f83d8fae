// The support classes as a module, for a runtime that nxo links to carry
// inside an executable: there they are loaded from the runtime's image and
// its class-data archive, not read from the payload at every start. On a
// class path (every other start, and Java 8) this descriptor is ignored.
module com.tarnwick.nxo {
    // The splash's window listener is an AWT type; a runtime without
    // java.desktop never loads it.
    requires static java.desktop;

    exports com.tarnwick.loader;
    exports com.tarnwick.loader.jar;
    exports com.tarnwick.nxo;
}
