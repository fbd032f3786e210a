#include "extension/entry.hpp"

#include "extension/binding.hpp"

namespace ves::ext {

void keep_registration_records();

namespace {

// The minimum level the library asks the engine for: scene.
constexpr int32_t minimum_level = e::level_scene;

// What the engine hands back to both callbacks. Nothing the core teardown needs lives here:
// the record is released before that teardown runs.
struct LoaderRecord final {
  e::GetProcAddress lookup = nullptr;
  e::LibraryPtr library = nullptr;
};

LoaderRecord* g_loader = nullptr;

void initialize_callback(void*, int32_t level) noexcept {
  try {
    initialize_level(level);
  } catch (...) {
    report_current_fault("initialisation");
  }
}

void deinitialize_callback(void* userdata, int32_t level) noexcept {
  try {
    if (level == e::level_core && userdata != nullptr && userdata == g_loader) {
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

VES_EXPORT ves::engine::Bool ves_extension_init(ves::engine::GetProcAddress get_proc_address,
                                                ves::engine::LibraryPtr library,
                                                ves::engine::Initialization* r_initialization) {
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
