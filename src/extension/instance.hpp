#pragma once
// What the binding keeps beside every instance: the engine object it belongs to with its
// instance id, the borrow state (free, shared by running queries, or held by one running
// method) and the destroyed flag. An instance freed while held is released only when the last
// hold ends.

#include <cstdint>
#include <source_location>
#include <utility>

#include "engine/gdextension.hpp"
#include "extension/binding.hpp"

namespace ves::ext {

template <class T>
class InstanceCell final {
 public:
  InstanceCell(GDExtensionObjectPtr object, uint64_t id) : object_(object), id_(id) {}

  GDExtensionObjectPtr object() const { return object_; }
  uint64_t instance_id() const { return id_; }
  bool destroyed() const { return destroyed_; }
  bool held() const { return exclusive_ || shared_ > 0; }
  // For tests and diagnostics only: the value without taking it.
  const T& peek() const { return value_; }

  class Hold final {
   public:
    Hold(InstanceCell* cell, bool exclusive) : cell_(cell), exclusive_(exclusive) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { cell_->release(exclusive_); }
    T& value() { return cell_->value_; }

   private:
    InstanceCell* cell_;
    bool exclusive_;
  };

  // A conflict is a fault of the caller's call.
  Hold take_exclusive(std::source_location where = std::source_location::current()) {
    if (destroyed_) throw Fault("the instance was freed", where);
    if (held()) throw Fault("the instance is already in use", where);
    exclusive_ = true;
    return Hold(this, true);
  }
  Hold take_shared(std::source_location where = std::source_location::current()) {
    if (destroyed_) throw Fault("the instance was freed", where);
    if (exclusive_) throw Fault("the instance is in use by a method that changes it", where);
    ++shared_;
    return Hold(this, false);
  }

  // The engine frees the instance. Returns true when the cell was deleted now.
  static bool free(InstanceCell* cell) {
    cell->destroyed_ = true;
    if (cell->held()) {
      report_error("an instance was freed while one of its methods ran; released when it ends",
                   "instance free", std::source_location::current());
      return false;
    }
    delete cell;
    return true;
  }

 private:
  void release(bool exclusive) {
    if (exclusive)
      exclusive_ = false;
    else
      --shared_;
    if (destroyed_ && !held()) delete this;
  }

  T value_{};
  GDExtensionObjectPtr object_ = nullptr;
  uint64_t id_ = 0;
  int32_t shared_ = 0;
  bool exclusive_ = false;
  bool destroyed_ = false;
};

}  // namespace ves::ext
