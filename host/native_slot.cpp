// Storage laid out as a typed call's parameter or result, as the engine builds it.

#include <cstring>
#include <stdexcept>
#include <string>

#include "internals.hpp"

namespace ves::host {

// ---- typed-call storage -----------------------------------------------------------------------

NativeSlot::NativeSlot(Engine::Internals& in, VariantType type, const std::string& class_name,
                       const Variant& value)
    : in_(in), type_(type) {
  // The storage is raw bytes, so each case below builds its value in place and the destructor must
  // end it by the same type.
  void* p = storage_;
  // Fetches the value as the exact type T. The one conversion is integer to real, so 3 becomes 3.0
  // for a real slot. A nil value gives the type's default, and anything else throws. The throw
  // comes before the slot's value is built, so nothing is left behind for the destructor, which
  // does not run then.
  auto conv = [&]<class T>() -> T {
    if (const T* v = value.get_if<T>()) return *v;
    if constexpr (std::is_same_v<T, double>)
      if (const auto* i = value.get_if<int64_t>()) return double(*i);
    if (value.is_nil()) {
      // A nil colour becomes opaque black, given explicitly instead of through T().
      if constexpr (std::is_same_v<T, Color>)
        return Color{0, 0, 0, 1};
      else
        return T();
    }
    throw std::invalid_argument("a " + std::string(type_name(value.type())) +
                                " where the method takes a " + std::string(type_name(type)));
  };
  switch (type) {
    // Here nil as the slot's type means a whole Variant, so a value of any type is stored as it
    // is, without conv.
    case VariantType::nil: ::new (p) Variant(value); break;
    // A bool takes one byte holding exactly 0 or 1, the same form read() demands back.
    case VariantType::boolean: *static_cast<uint8_t*>(p) = conv.template operator()<bool>() ? 1 : 0; break;
    case VariantType::integer: ::new (p) int64_t(conv.template operator()<int64_t>()); break;
    case VariantType::real: ::new (p) double(conv.template operator()<double>()); break;
    case VariantType::string: ::new (p) String(conv.template operator()<String>()); break;
    case VariantType::string_name: ::new (p) StringName(conv.template operator()<StringName>()); break;
    case VariantType::vector2: ::new (p) Vector2(conv.template operator()<Vector2>()); break;
    case VariantType::vector2i: ::new (p) Vector2i(conv.template operator()<Vector2i>()); break;
    case VariantType::vector3: ::new (p) Vector3(conv.template operator()<Vector3>()); break;
    case VariantType::color: ::new (p) Color(conv.template operator()<Color>()); break;
    case VariantType::dictionary: ::new (p) Dictionary(conv.template operator()<Dictionary>()); break;
    case VariantType::array: ::new (p) Array(conv.template operator()<Array>()); break;
    case VariantType::packed_int32_array:
      ::new (p) PackedInt32Array(conv.template operator()<PackedInt32Array>());
      break;
    case VariantType::packed_vector2_array:
      ::new (p) PackedVector2Array(conv.template operator()<PackedVector2Array>());
      break;
    case VariantType::packed_vector3_array:
      ::new (p) PackedVector3Array(conv.template operator()<PackedVector3Array>());
      break;
    case VariantType::packed_color_array:
      ::new (p) PackedColorArray(conv.template operator()<PackedColorArray>());
      break;
    case VariantType::object: {
      Object* o = value.is_nil() ? nullptr : conv.template operator()<ObjectHandle>().get();
      // An object at hand decides for itself whether the slot is a Ref. With null only the
      // declared class can tell, so an empty result slot of a RefCounted class is still treated as
      // a Ref for the call to fill.
      const bool counted = o != nullptr ? o->is_ref_counted() : in.inherits(class_name, "RefCounted");
      ref_ = counted;
      std::memcpy(p, &o, sizeof o);
      if (ref_) {
        // The slot is known by its address, which holds because NativeSlot cannot be copied and
        // its storage sits inside it.
        in.ref_slots.insert(p);
        if (o != nullptr)
          if (auto* l = in.live(o)) in.take_reference(*l);
      }
      break;
    }
  }
}

// Gives the slot's content as a new Variant and leaves the slot as it was, still to be ended by
// the destructor. The first switch deals with the types read straight from the bytes, the Variant
// and objects; the second takes those that HandleAccess must recognise before they are used.
Variant NativeSlot::read() const {
  const void* p = storage_;
  switch (type_) {
    case VariantType::nil: {
      const Variant* v = HandleAccess::variant(p);
      if (v == nullptr) {
        in_.violation("the typed call left its Variant result destroyed or foreign");
        return {};
      }
      return *v;
    }
    case VariantType::boolean: {
      const uint8_t b = *static_cast<const uint8_t*>(p);
      // Any other byte is recorded as a violation, yet still reads as true: 2 gives a violation
      // and true.
      if (b > 1) in_.violation("the typed call wrote a bool that is neither 0 nor 1");
      return b != 0;
    }
    case VariantType::integer: return *static_cast<const int64_t*>(p);
    case VariantType::real: return *static_cast<const double*>(p);
    case VariantType::vector2: return *static_cast<const Vector2*>(p);
    case VariantType::vector2i: return *static_cast<const Vector2i*>(p);
    case VariantType::vector3: return *static_cast<const Vector3*>(p);
    case VariantType::color: return *static_cast<const Color*>(p);
    case VariantType::object: {
      void* o = nullptr;
      std::memcpy(&o, p, sizeof o);
      // Null is a valid answer: it gives a Variant around an empty handle, with no violation.
      if (o == nullptr) return Variant(ObjectHandle());
      // The pointer is looked up among the live objects first, and never followed, since the call
      // could have written anything there.
      auto* l = in_.live(o);
      if (l == nullptr) {
        in_.violation("the typed call answered an object that is no live object of this engine");
        return {};
      }
      return Variant(ObjectHandle(l->object));
    }
    default: break;
  }
  // Shared by the handle types below: a null from HandleAccess means the bytes are not a value it
  // knows, so the result is a violation and a nil Variant.
  auto broken = [&]() -> Variant {
    in_.violation("the typed call left its " + std::string(type_name(type_)) +
                  " result destroyed or foreign");
    return {};
  };
  switch (type_) {
    case VariantType::string: {
      const String* s = HandleAccess::string(p);
      return s != nullptr ? Variant(*s) : broken();
    }
    case VariantType::string_name: {
      const StringName* s = HandleAccess::string_name(p);
      return s != nullptr ? Variant(*s) : broken();
    }
    case VariantType::dictionary: {
      const Dictionary* d = HandleAccess::dictionary(p);
      return d != nullptr ? Variant(*d) : broken();
    }
    case VariantType::array: {
      const Array* a = HandleAccess::array(p);
      return a != nullptr ? Variant(*a) : broken();
    }
    case VariantType::packed_int32_array: {
      auto* a = HandleAccess::packed<int32_t>(p);
      return a != nullptr ? Variant(*a) : broken();
    }
    case VariantType::packed_vector2_array: {
      auto* a = HandleAccess::packed<Vector2>(p);
      return a != nullptr ? Variant(*a) : broken();
    }
    case VariantType::packed_vector3_array: {
      auto* a = HandleAccess::packed<Vector3>(p);
      return a != nullptr ? Variant(*a) : broken();
    }
    case VariantType::packed_color_array: {
      auto* a = HandleAccess::packed<Color>(p);
      return a != nullptr ? Variant(*a) : broken();
    }
    default: return {};
  }
}

// Must match the constructor case by case: each type built with a destructor of its own is ended
// here, while numbers, vectors and colours need nothing.
NativeSlot::~NativeSlot() {
  void* p = storage_;
  switch (type_) {
    case VariantType::nil: static_cast<Variant*>(p)->~Variant(); break;
    case VariantType::string: static_cast<String*>(p)->~String(); break;
    case VariantType::string_name: static_cast<StringName*>(p)->~StringName(); break;
    case VariantType::dictionary: static_cast<Dictionary*>(p)->~Dictionary(); break;
    case VariantType::array: static_cast<Array*>(p)->~Array(); break;
    // The type is an alias, so the destructor is called by the name of the PackedArray template
    // behind it.
    case VariantType::packed_int32_array: static_cast<PackedInt32Array*>(p)->~PackedArray(); break;
    case VariantType::packed_vector2_array:
      static_cast<PackedVector2Array*>(p)->~PackedArray();
      break;
    case VariantType::packed_vector3_array:
      static_cast<PackedVector3Array*>(p)->~PackedArray();
      break;
    case VariantType::packed_color_array: static_cast<PackedColorArray*>(p)->~PackedArray(); break;
    case VariantType::object:
      // Only a Ref slot owns a reference; a plain object pointer is simply dropped.
      if (ref_) {
        // The slot leaves the set before its reference is released, so it is no longer listed as a
        // Ref slot if destroy runs.
        in_.ref_slots.erase(p);
        void* o = nullptr;
        // Read afresh from the storage, because the typed call may have put another object there;
        // the reference given up belongs to the one held now. If its count goes from 2 to 1 the
        // object stays; from 1 to 0 it is destroyed. An object no longer live is left alone.
        std::memcpy(&o, p, sizeof o);
        if (o != nullptr)
          if (auto* l = in_.live(o))
            if (--l->record.references == 0) in_.destroy(o);
      }
      break;
    default: break;
  }
}


}  // namespace ves::host
