#pragma once
// The stack's loader of a trust store kept as a directory of DER certificate files.
//
// Thread safety: safe for concurrent use (it only reads the directory and the files).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/matter/core/Error.h"

namespace matter::credentials {

// The largest certificate file the loader reads, in bytes.
inline constexpr size_t kMaxDerCertificateSize = 600;

// Reads the PAA certificates of `directory` in name order (byte-wise): every entry whose name
// has "der" (lower case) right after its last dot, is a regular file or a symbolic link to one
// (FIFOs, devices and directories are passed over without being read) of 1 to
// kMaxDerCertificateSize bytes, and
// passes verifyPaaCertificateFormat. Other entries are passed over. Returns the certificates'
// DER in `certificates`, replacing its contents; kOpenFileFailed (leaving `certificates`
// unchanged) when the directory cannot be opened or read.
Error loadPaaCertificates(const std::string& directory, std::vector<std::vector<uint8_t>>& certificates);

}  // namespace matter::credentials
