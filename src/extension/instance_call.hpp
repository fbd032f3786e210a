/*
 * Turns a member function pointer into the two engine entry points and the registration of a
 * script method. A call enters through guarded_call, has its arguments read by Signature, takes
 * the instance from its cell, invokes the member and writes the result before the hold ends.
 * Constness of the member function picks both the kind of hold and the flags given to the engine,
 * so the two cannot disagree.
 */
#pragma once
// The call boundary for methods of an instance: a const member function is a query and takes
// the instance shared for the length of the call; any other takes it exclusively. A failed
// taking is a fault of that call, reported once; the instance stays usable.

#include "extension/call.hpp"
#include "extension/instance.hpp"

namespace ves::ext {

template <class T, bool Query, class R, class... Args>
struct InstanceMethodOf {
  using Sig = Signature<R, Args...>;
  static constexpr size_t arity = Sig::arity;
  // The const flag is what shows the engine that the method is a query.
  static constexpr uint32_t flags =
      Query ? uint32_t(GDEXTENSION_METHOD_FLAG_NORMAL | GDEXTENSION_METHOD_FLAG_CONST)
            : uint32_t(GDEXTENSION_METHOD_FLAG_NORMAL);

  // Takes the instance as the method's kind asks and runs body(self) while it is held.
  template <class Body>
  static void with_instance(const MethodPlace& place, GDExtensionClassInstancePtr instance,
                            Body&& body) {
    // Thrown inside guarded_call, so it becomes one report and the method is not run.
    if (instance == nullptr) throw Fault(place_text(place) + " called without an instance");
    // The cast is unchecked. T comes from the member pointer, so the method must be declared in
    // the very class the cell holds: a pointer to an inherited method names the base class and
    // would select another cell type.
    auto* cell = static_cast<InstanceCell<T>*>(instance);
    // Queries may nest: one calling another raises the shared count from 1 to 2. A changing method
    // called during a query finds the cell held and faults, as does any call made during a
    // changing method.
    if constexpr (Query) {
      auto hold = cell->take_shared();
      body(static_cast<const T&>(hold.value()));
    } else {
      // The hold must outlive the body. Its destructor releases the cell even when the body
      // throws, and deletes it if the instance was freed meanwhile, so nothing may touch the cell
      // afterwards.
      auto hold = cell->take_exclusive();
      body(hold.value());
    }
  }
};

template <auto M>
struct InstanceMethod;

// A dynamic call converts its arguments before taking the instance, so a mismatch never touches
// the hold. Such a mismatch returns normally and leaves ok true, which is why converted lives
// outside the lambda and is tested too; it still counts as filled after its contents are moved
// out. A typed call has no error slot, so a fault is only reported and the result slot may stay as
// it was. Registration stores the address of place, which must outlive the registered method.
#define VES_INSTANCE_METHOD(QUALIFIER, QUERY)                                                   \
  template <class T, class R, class... Args, R (T::*M)(Args...) QUALIFIER>                      \
  struct InstanceMethod<M> : InstanceMethodOf<T, QUERY, R, Args...> {                           \
    using Base = InstanceMethodOf<T, QUERY, R, Args...>;                                        \
    using Sig = typename Base::Sig;                                                             \
    static void call(void* userdata, GDExtensionClassInstancePtr instance,                      \
                     const GDExtensionConstVariantPtr* args, GDExtensionInt count,              \
                     GDExtensionVariantPtr r_return, GDExtensionCallError* r_error) noexcept {  \
      const MethodPlace& place = *static_cast<const MethodPlace*>(userdata);                    \
      std::optional<typename Sig::Decayed> converted;                                           \
      bool ok = guarded_call(place, [&] {                                                       \
        std::string why;                                                                        \
        converted = Sig::convert(args, count, why);                                             \
        if (!converted) {                                                                       \
          report_bad_arguments(place, why);                                                     \
          return;                                                                               \
        }                                                                                       \
        Base::with_instance(place, instance, [&](auto& self) {                                  \
          Sig::set_result(r_return, std::move(*converted),                                      \
                          [&](auto&&... a) -> R { return (self.*M)(a...); });                   \
        });                                                                                     \
      });                                                                                       \
      finish_call(r_error, ok && converted.has_value());                                        \
    }                                                                                           \
    static void ptrcall(void* userdata, GDExtensionClassInstancePtr instance,                   \
                        const GDExtensionConstTypePtr* args, GDExtensionTypePtr r_ret) noexcept { \
      const MethodPlace& place = *static_cast<const MethodPlace*>(userdata);                    \
      guarded_call(place, [&] {                                                                 \
        Base::with_instance(place, instance, [&](auto& self) {                                  \
          Sig::write_result(r_ret, Sig::read_typed(args),                                       \
                            [&](auto&&... a) -> R { return (self.*M)(a...); });                 \
        });                                                                                     \
      });                                                                                       \
    }                                                                                           \
    static void register_as(const MethodPlace& place,                                           \
                            std::array<const char*, Base::arity> parameter_names) {             \
      Sig::register_as(place, Base::flags, parameter_names, &call, &ptrcall);                   \
    }                                                                                           \
  };

// The empty qualifier matches non-const members. A member that fits neither form, such as a
// volatile one, finds only the undefined primary template and does not compile.
VES_INSTANCE_METHOD(, false)
VES_INSTANCE_METHOD(const, true)
#undef VES_INSTANCE_METHOD

}  // namespace ves::ext
