#include "extension/entry.hpp"

#include "extension/binding.hpp"

namespace ves::ext {

void keep_registration_records();

namespace {

// The minimum level the library asks the engine for: scene.
constexpr GDExtensionInitializationLevel minimum_level = GDEXTENSION_INITIALIZATION_SCENE;

// What the engine hands back to both callbacks. Nothing the core teardown needs lives here:
// the record is released before that teardown runs.
struct LoaderRecord final {
  GDExtensionInterfaceGetProcAddress lookup = nullptr;
  GDExtensionClassLibraryPtr library = nullptr;
};

LoaderRecord* g_loader = nullptr;

void initialize_callback(void*, GDExtensionInitializationLevel level) noexcept {
  try {
    initialize_level(level);
  } catch (...) {
    report_current_fault("initialisation");
  }
}

void deinitialize_callback(void* userdata, GDExtensionInitializationLevel level) noexcept {
  try {
    if (level == GDEXTENSION_INITIALIZATION_CORE && userdata != nullptr && userdata == g_loader) {
      delete g_loader;
      g_loader = nullptr;
    }
    deinitialize_level(level);
  } catch (...) {
    report_current_fault("deinitialisation");
  }
}

}  // namespace

}  // namespace ves::ext

VES_EXPORT GDExtensionBool ves_extension_init(GDExtensionInterfaceGetProcAddress get_proc_address,
                                              GDExtensionClassLibraryPtr library,
                                              GDExtensionInitialization* r_initialization) {
  using namespace ves::ext;
  try {
    keep_registration_records();
    if (r_initialization == nullptr) return 0;
    initialize_binding(get_proc_address, library);
    auto* loader = new LoaderRecord{get_proc_address, library};
    delete g_loader;
    g_loader = loader;
    r_initialization->minimum_initialization_level = minimum_level;
    r_initialization->userdata = loader;
    r_initialization->initialize = &initialize_callback;
    r_initialization->deinitialize = &deinitialize_callback;
    return 1;
  } catch (...) {
    return 0;
  }
}
