// The configuration block "nxo pack" writes: the configuration file's lines
// and the --set and --main-class settings, in the reader's own line grammar.
#pragma once

#include <string>

#include "tools/nxo/pack_options.h"
#include "tools/nxo/status.h"

namespace nxo::tool {

struct ConfigBlock {
  std::string bytes;       // BOM, lines ending in CR LF, one 0x00
  std::string main_class;  // empty when none is configured
};

// The block for |options|: the file's non-empty lines without those a --set
// or --main-class replaces, then the settings, as BOM-led UTF-8 lines ending
// in CR LF and one 0x00; and the main class the reader will see.
// Every line is checked against the configuration key table first: an
// unknown key (unless --allow-unknown-key names it), a line without a key, a
// second line of a single-valued key and a value its key does not take fail
// with one line that names where the line came from. The --config file is
// taken from options.config_bytes when the caller has read it.
Status BuildConfigBlock(const PackOptions& options, ConfigBlock& block);

// Configuration text as nxo reads its inputs: with a byte-order mark as the
// launcher decodes it, else UTF-8, else the locale's encoding (an error
// naming |what| when it is neither).
Status DecodeConfigInput(const std::string& raw, const std::string& what, std::string& text);

}  // namespace nxo::tool
