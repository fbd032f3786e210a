#pragma once
#include "engine/interface.hpp"
#include "extension/export.hpp"

// The extension entry symbol, named by the extension's configuration file.
VES_EXPORT ves::engine::Bool ves_extension_init(ves::engine::GetProcAddress get_proc_address,
                                                ves::engine::LibraryPtr library,
                                                ves::engine::Initialization* r_initialization);
