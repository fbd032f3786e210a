#pragma once
#include "engine/gdextension.hpp"
#include "extension/export.hpp"

// The extension entry symbol, named by the extension's configuration file.
VES_EXPORT GDExtensionBool ves_extension_init(GDExtensionInterfaceGetProcAddress get_proc_address,
                                              GDExtensionClassLibraryPtr library,
                                              GDExtensionInitialization* r_initialization);
