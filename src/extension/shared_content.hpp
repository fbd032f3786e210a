#pragma once
// The process's one copy of the content: loaded by the first call that needs it, kept for the
// life of the process, handed out as read-only shared handles. A failed load is reported once
// on the engine's error output and leaves the process without content; there is no retry.

#include <expected>
#include <memory>

#include "content/content_error.hpp"
#include "content/records.hpp"

namespace ves::ext {

using ContentHandle = std::shared_ptr<const content::Content>;

// A handle to the loaded content, or none when the load failed.
ContentHandle shared();

// The prefix of the one report of a failed load.
inline constexpr const char* content_failed_prefix = "içerik yüklenemedi: ";

namespace testing_seam {
// Replaces the loader the next first load uses (null restores the built-in one). Only for
// tests that exercise the once-only slot in their own process.
using Loader = std::expected<content::Content, content::ContentError> (*)();
void set_loader(Loader loader);
}  // namespace testing_seam

}  // namespace ves::ext
