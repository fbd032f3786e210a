#pragma once
// Which certificates a chunk download trusts: the operating system's trust store (on Windows
// the system store through Schannel, on Linux the distribution's bundle compiled into
// libcurl), plus an optional PEM file of further anchors.

#include <curl/curl.h>

#include <string>

namespace ves::chunks {

void use_system_trust(CURL* easy, const std::string& extra_ca_file);

}  // namespace ves::chunks
