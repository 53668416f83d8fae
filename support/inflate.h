// Raw DEFLATE (RFC 1951) decompression, small and self-contained, for the
// entries the packer compresses into the payload (a carried Java runtime).
// The launcher links no compression library; this reads stored, fixed and
// dynamic Huffman blocks and nothing more. Every read is bounds-checked: a
// damaged stream is refused, never read past.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nxo {

enum class InflateResult {
  kOk,
  kTruncated,     // the stream ends before its last block does
  kCorrupt,       // a block type, code, length or distance the format forbids
  kSizeMismatch,  // the output is not the size the caller expected
};

// Decompresses the whole raw DEFLATE stream |compressed| into |out|, which
// must come out exactly |expected_size| bytes long (a ZIP entry's size);
// the output never grows past that. Bytes after the final block are ignored.
InflateResult Inflate(std::string_view compressed, std::size_t expected_size, std::string& out);

// A few words on |result| for the trail.
const char* InflateResultText(InflateResult result);

}  // namespace nxo
