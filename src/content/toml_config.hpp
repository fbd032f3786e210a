#pragma once
// The one place where toml++ is configured. Include this header instead of <toml++/toml.h> so
// every translation unit sees the same settings (mixed settings would be an ODR violation):
//  - header-only: the distribution's shared library cannot go into the extension's DLL;
//  - no exceptions: a parse failure comes back as a value (toml::parse_result);
//  - released TOML only: the unreleased switch also enables forms TOML 1.1 does not allow.

#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_UNRELEASED_FEATURES 0

#include <toml++/toml.h>
