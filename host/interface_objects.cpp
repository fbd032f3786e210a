// The interface functions for objects: singletons, method binds, construction, instances and
// their bindings, Ref slots, and class registration.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "interface_parts.hpp"

namespace ves::host::iface {

namespace {

// ---- objects ----------------------------------------------------------------------------------

GDExtensionObjectPtr global_get_singleton(GDExtensionConstStringNamePtr name) {
  const StringName* n = need_name(name, "global_get_singleton");
  if (n == nullptr) return nullptr;
  In* i = in();
  // Each singleton is given only while its class counts as present, so the same name may fail
  // early in a run and succeed later. The two pointers are the ones object_destroy refuses.
  if (n->utf8() == "OS" && i->engine_class_present("OS")) return i->os;
  if (n->utf8() == "ClassDB" && i->engine_class_present("ClassDB")) return i->classdb;
  i->message("Failed to retrieve non-existent singleton '" + n->utf8() + "'.");
  return nullptr;
}

GDExtensionMethodBindPtr classdb_get_method_bind(GDExtensionConstStringNamePtr cls,
                                                 GDExtensionConstStringNamePtr method,
                                                 GDExtensionInt hash) {
  const StringName* c = need_name(cls, "classdb_get_method_bind", "the class name");
  const StringName* m = need_name(method, "classdb_get_method_bind", "the method name");
  if (c == nullptr || m == nullptr) return nullptr;
  In* i = in();
  // The key is built from the class the caller asked about, not the ancestor that declares the
  // method. Withholding "Node.notification" does not withhold a request made as
  // "Object.notification".
  if (i->engine.knobs().withheld_methods.contains(c->utf8() + "." + m->utf8())) {
    i->message("Method '" + c->utf8() + "." + m->utf8() + "' is withheld.");
    return nullptr;
  }
  // The first class on the way up that declares the name settles the answer. If its hash differs,
  // the search ends there with a message, and an ancestor's method of the same name is not tried.
  for (const std::string& k : i->chain(c->utf8())) {
    // The walk up the classes ends at one the engine has not registered yet.
    if (i->is_engine_class(k) && !i->engine_class_present(k)) break;
    for (const auto& b : i->binds)
      if (b->cls == k && b->name == m->utf8()) {
        // The pointer is borrowed: the bind stays owned by i->binds, and the call functions look
        // it up again when it comes back.
        if (b->hash == hash) return b.get();
        i->message("Method '" + c->utf8() + "." + m->utf8() + "' has no hash " +
                   std::to_string(hash) + " (its hash is " + std::to_string(b->hash) + ").");
        return nullptr;
      }
  }
  i->message("Method '" + c->utf8() + "." + m->utf8() + "' does not exist.");
  return nullptr;
}

// Every condition a bind relies on is tested before its ptrcall runs: a known bind, a live object
// of a fitting class, non-null arguments and, if needed, a result slot. A refused call is reported
// and runs nothing.
void object_method_bind_ptrcall(GDExtensionMethodBindPtr bind, GDExtensionObjectPtr object,
                                const GDExtensionConstTypePtr* args, GDExtensionTypePtr r) {
  In* i = in();
  // The pointer is matched against the engine's own binds, not simply cast, so a foreign address
  // gives null.
  const In::Bind* b = i->bind(bind);
  if (b == nullptr) return report("object_method_bind_ptrcall: a method bind this engine did not give");
  In::Live* l = i->need_object(object, "object_method_bind_ptrcall");
  if (l == nullptr) return;
  // A bind declared on Object can be called on an object of a derived class, but not the other way
  // round.
  if (!i->inherits(i->class_of(*l), b->cls))
    return report("object_method_bind_ptrcall: " + b->cls + "." + b->name + " called on a " +
                  i->class_of(*l));
  if (!b->params.empty() && args == nullptr)
    return report("object_method_bind_ptrcall: " + b->name + " without its arguments");
  // The reported position counts from 0. Only null pointers are caught here; the arguments carry
  // no type the engine could test.
  for (size_t k = 0; k < b->params.size(); ++k)
    if (args[k] == nullptr)
      return report("object_method_bind_ptrcall: " + b->name + " argument " + std::to_string(k) +
                    " is null");
  // A method without a result may be called with a null r, which is passed on as it is.
  if (b->has_return && r == nullptr)
    return report("object_method_bind_ptrcall: " + b->name + " without a result slot");
  b->ptrcall(*i, *l, args, r);
}

// The Variant form of a call: it checks the count, converts each argument to the declared
// parameter type in a native slot, then uses the same ptrcall as the direct form and turns the
// result back into a Variant.
void object_method_bind_call(GDExtensionMethodBindPtr bind, GDExtensionObjectPtr object,
                             const GDExtensionConstVariantPtr* args, GDExtensionInt argc,
                             GDExtensionUninitializedVariantPtr r, GDExtensionCallError* err) {
  In* i = in();
  // Both outputs are needed before anything else. Right after, r is constructed as an empty
  // Variant, so each later return, failed or not, leaves the caller a real value to destroy. That
  // is also why the result can be assigned at the end instead of constructed.
  if (!need_out(r, "object_method_bind_call") || !need_out(err, "object_method_bind_call")) return;
  ::new (r) Variant();
  *err = {GDEXTENSION_CALL_OK, 0, 0};
  const In::Bind* b = i->bind(bind);
  if (b == nullptr) return report("object_method_bind_call: a method bind this engine did not give");
  In::Live* l = i->need_object(object, "object_method_bind_call");
  if (l == nullptr) {
    err->error = GDEXTENSION_CALL_ERROR_INSTANCE_IS_NULL;
    return;
  }
  // Defaults fill the end: only notification's `reversed` has one among these methods.
  const size_t required = b->name == "notification" ? 1 : b->params.size();
  // For notification with its two parameters, one or two arguments are accepted, none is too few
  // and three too many. A negative argc becomes a huge number in the cast and is refused as too
  // many.
  if (size_t(argc) < required || size_t(argc) > b->params.size()) {
    err->error = size_t(argc) < required ? GDEXTENSION_CALL_ERROR_TOO_FEW_ARGUMENTS
                                         : GDEXTENSION_CALL_ERROR_TOO_MANY_ARGUMENTS;
    err->expected = int32_t(b->params.size());
    return;
  }
  // The slots own the native values while ptrs holds their addresses, so both must live until
  // ptrcall returns. Holding each slot by unique_ptr keeps its address fixed when the vector
  // grows.
  std::vector<std::unique_ptr<NativeSlot>> slots;
  std::vector<const void*> ptrs;
  for (size_t k = 0; k < b->params.size(); ++k) {
    // This starting value survives only for an omitted argument, which the count check allows for
    // notification alone; there the missing second argument becomes false.
    Variant value = k == 1 && b->name == "notification" ? Variant(false) : Variant();
    if (k < size_t(argc)) {
      const Variant* v = need_variant(args[k], "object_method_bind_call", "an argument");
      // A dead Variant and one of an unconvertible type are answered alike, with the argument's
      // index and the type wanted. The null test must come first, as v->type() reads through v.
      if (v == nullptr || !can_convert_strict(int32_t(v->type()), int32_t(b->params[k]))) {
        err->error = GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT;
        err->argument = int32_t(k);
        err->expected = int32_t(b->params[k]);
        return;
      }
      GDExtensionCallError e{};
      // construct takes an array of Variant pointers; the address of this single pointer serves as
      // an array of length 1.
      const Variant* one = v;
      value = construct(b->params[k], &one, 1, &e);
    }
    slots.push_back(std::make_unique<NativeSlot>(*i, b->params[k], std::string(), value));
    ptrs.push_back(slots.back()->address());
  }
  std::unique_ptr<NativeSlot> ret;
  // Gives ptrcall somewhere to write a result of the declared type. A method without a result gets
  // a null address instead.
  if (b->has_return) ret = std::make_unique<NativeSlot>(*i, b->ret, std::string(), Variant());
  b->ptrcall(*i, *l, ptrs.data(), ret ? ret->address() : nullptr);
  if (ret) {
    // Opened only around this read, so the value handed to the library is counted as the
    // library's, while the argument and result slots above are made outside this guard.
    const auto made = library_made();
    *static_cast<Variant*>(r) = ret->read();
  }
}

GDExtensionObjectPtr classdb_construct_object3(GDExtensionConstStringNamePtr cls) {
  const StringName* n = need_name(cls, "classdb_construct_object3");
  if (n == nullptr) return nullptr;
  In* i = in();
  // Live extension classes are looked up before engine classes. One without a create function
  // cannot be built, which gives null without a message.
  if (const ClassRecord* c = i->engine.live_class(n->utf8())) {
    // An extension class: its own create, without the notification.
    return c->info.create_instance_func != nullptr
               ? c->info.create_instance_func(c->info.class_userdata, 0)
               : nullptr;
  }
  // Two cases end up as an empty pointer: a class that is not present now, and one
  // make_engine_object gives nothing for. Both get the message below.
  std::shared_ptr<Object> o =
      i->engine_class_present(n->utf8()) ? i->make_engine_object(n->utf8()) : nullptr;
  if (!o) {
    i->message("classdb_construct_object3: class '" + n->utf8() + "' cannot be instantiated");
    return nullptr;
  }
  // Ownership moves to the interface state; the library gets only a plain address, which later
  // calls check with need_object.
  return i->adopt(std::move(o), true);
}

// Ties the library's own instance to an engine object. Both fields are written together after all
// checks, so a refused call leaves the record unchanged.
void object_set_instance(GDExtensionObjectPtr object, GDExtensionConstStringNamePtr cls,
                         GDExtensionClassInstancePtr instance) {
  In* i = in();
  In::Live* l = i->need_object(object, "object_set_instance");
  const StringName* n = need_name(cls, "object_set_instance", "the class name");
  if (l == nullptr || n == nullptr) return;
  const ClassRecord* c = i->engine.live_class(n->utf8());
  // The class must be registered now and descend from the object's own base class. On an object
  // made as a Node, a class extending Node is accepted; one extending only Object is refused.
  if (c == nullptr || !i->inherits(n->utf8(), l->record.base_class))
    return report("object_set_instance: '" + n->utf8() + "' is no extension class extending " +
                  l->record.base_class);
  if (instance == nullptr) return report("object_set_instance: a null instance");
  // The instance can be set once; a second call does not replace the first.
  if (l->record.instance != nullptr)
    return report("object_set_instance: the object already has an instance");
  l->record.extension_class = n->utf8();
  l->record.instance = instance;
}

void object_set_instance_binding(GDExtensionObjectPtr object, void* token, void* binding,
                                 const GDExtensionInstanceBindingCallbacks* callbacks) {
  In* i = in();
  In::Live* l = i->need_object(object, "object_set_instance_binding");
  if (l == nullptr) return;
  // A foreign token is only reported: the binding is still stored under it, and must be asked for
  // and freed with that same token.
  if (token != i->engine.library_handle())
    i->message("object_set_instance_binding: a token that is not the library's handle");
  l->record.binding_token = token;
  l->record.binding = binding;
  // The pointer itself is kept besides the copy in the record, and object_free_instance_binding
  // calls through it. The library's callbacks struct must therefore stay in place until the
  // binding is freed.
  l->callbacks = callbacks;
  l->record.binding_callbacks = callbacks != nullptr ? *callbacks
                                                     : GDExtensionInstanceBindingCallbacks{};
}

// Returns the stored binding when the token matches, and otherwise makes one through the library's
// create callback. Passing no callbacks turns the call into a pure lookup that gives null when
// there is nothing stored.
void* object_get_instance_binding(GDExtensionObjectPtr object, void* token,
                                  const GDExtensionInstanceBindingCallbacks* callbacks) {
  In* i = in();
  In::Live* l = i->need_object(object, "object_get_instance_binding");
  if (l == nullptr) return nullptr;
  if (l->record.binding_token == token && l->record.binding != nullptr) return l->record.binding;
  if (callbacks == nullptr || callbacks->create_callback == nullptr) return nullptr;
  void* b = callbacks->create_callback(token, object);
  // The create callback is library code and may call back into the engine, even to destroy this
  // object, so the earlier l cannot be relied on and is looked up again. If the object is gone,
  // the new binding is returned but not recorded.
  l = i->live(object);
  if (l == nullptr) return b;
  l->record.binding_token = token;
  l->record.binding = b;
  l->callbacks = callbacks;
  l->record.binding_callbacks = *callbacks;
  return b;
}

void object_free_instance_binding(GDExtensionObjectPtr object, void* token) {
  In* i = in();
  In::Live* l = i->need_object(object, "object_free_instance_binding");
  // A different token or an absent binding is not an error: the call does nothing, so freeing
  // twice is harmless.
  if (l == nullptr || l->record.binding_token != token || l->record.binding == nullptr) return;
  // The binding and its callbacks are copied out and the record cleared before the library is
  // called. If free_callback asks for the same binding to be freed again, that inner call finds
  // nothing, and the callback runs once.
  void* b = l->record.binding;
  const auto* cb = l->callbacks;
  l->record.binding = nullptr;
  l->record.binding_token = nullptr;
  l->callbacks = nullptr;
  if (cb != nullptr && cb->free_callback != nullptr) cb->free_callback(token, object, b);
}

void object_destroy(GDExtensionObjectPtr object) {
  In* i = in();
  In::Live* l = i->need_object(object, "object_destroy");
  if (l == nullptr) return;
  // The two singletons belong to the engine and stay alive for later global_get_singleton calls.
  if (object == i->os || object == i->classdb) return report("object_destroy: a singleton");
  // Remaining references are reported, with their number, but do not stop the destruction.
  if (l->object->is_ref_counted() && l->record.references > 0)
    report("object_destroy: a " + l->object->get_class() + " that still has " +
           std::to_string(l->record.references) + " reference(s)");
  i->destroy(object);
}

GDExtensionObjectPtr ref_get_object(GDExtensionConstRefPtr ref) {
  In* i = in();
  // A Ref slot is recognised by its address. This test comes before the bytes are copied, so
  // nothing is read through a pointer the engine did not hand out.
  if (ref == nullptr || !i->ref_slots.contains(ref)) {
    report("ref_get_object: a Ref slot this engine did not make");
    return nullptr;
  }
  void* o = nullptr;
  std::memcpy(&o, ref, sizeof o);
  // Null for an empty slot. The reference count is left as it was, so the caller borrows the
  // object.
  return o;
}

void ref_set_object(GDExtensionRefPtr ref, GDExtensionObjectPtr object) {
  In* i = in();
  if (ref == nullptr || !i->ref_slots.contains(ref))
    return report("ref_set_object: a Ref slot this engine did not make");
  // A null object is allowed and empties the slot. Any other must be live and reference-counted,
  // and this is settled before the slot or a count changes.
  if (object != nullptr) {
    In::Live* l = i->need_object(object, "ref_set_object");
    if (l == nullptr) return;
    if (!l->object->is_ref_counted())
      return report("ref_set_object: a " + l->object->get_class() + " is not RefCounted");
  }
  void* old = nullptr;
  std::memcpy(&old, ref, sizeof old);
  // The engine's Ref::reference_ptr: the object it already holds changes nothing; a new one is
  // taken as init_ref takes it (a count that reached zero leaves the slot empty).
  if (old == object) return;
  // The new reference is taken before the old one is dropped. Say the slot holds A with count 1
  // and B is set: B is taken, the slot is rewritten, then A falls to 0 and is destroyed.
  if (object != nullptr && !i->take_reference(*i->live(object))) object = nullptr;
  // Written before the old object is released, so anything that runs during destroy finds the
  // slot's new content and not the object being destroyed.
  std::memcpy(ref, &object, sizeof object);
  if (old != nullptr)
    if (In::Live* l = i->live(old))
      if (--l->record.references == 0) i->destroy(old);
}

GDObjectInstanceID object_get_instance_id(GDExtensionConstObjectPtr object) {
  // 0 is the answer for an object that is not live.
  In::Live* l = in()->need_object(object, "object_get_instance_id");
  return l != nullptr ? l->record.id : 0;
}

GDExtensionObjectPtr object_get_instance_from_id(GDObjectInstanceID id) {
  // A scan over the objects alive now, so the id of a destroyed one gives null, without a message.
  // The map's keys are the object addresses themselves, const there and handed out writable.
  for (auto& [p, l] : in()->objects)
    if (l.record.id == id) return const_cast<void*>(p);
  return nullptr;
}

GDExtensionBool object_get_class_name(GDExtensionConstObjectPtr object,
                                      GDExtensionClassLibraryPtr library,
                                      GDExtensionUninitializedStringNamePtr r) {
  // Has to live until the StringName is built into the library's storage below, so that the name
  // is counted as the library's.
  const auto made = library_made();
  In* i = in();
  In::Live* l = i->need_object(object, "object_get_class_name");
  // Returning 0 means r was not constructed, so the caller must not destroy it as a StringName.
  if (l == nullptr || !need_out(r, "object_get_class_name")) return 0;
  // The extension class name is shown only to the library that passes its own handle. With another
  // handle, or on an object without an extension class, the answer is the engine class: an object
  // made as a Node then answers "Node".
  const bool ours = library == i->engine.library_handle() && !l->record.extension_class.empty();
  ::new (r) StringName(ours ? l->record.extension_class : l->object->get_class());
  return 1;
}

// ---- class registration -----------------------------------------------------------------------

void classdb_register_extension_class6(GDExtensionClassLibraryPtr library,
                                       GDExtensionConstStringNamePtr name,
                                       GDExtensionConstStringNamePtr parent,
                                       const GDExtensionClassCreationInfo6* info) {
  // Only the two names are checked here. The handle and info go on unexamined to register_class,
  // which receives the names as plain text.
  const StringName* n = need_name(name, "classdb_register_extension_class6", "the class name");
  const StringName* p =
      need_name(parent, "classdb_register_extension_class6", "the parent class name");
  if (n == nullptr || p == nullptr) return;
  in()->engine.register_class(library, n->utf8(), p->utf8(), info);
}

void classdb_register_extension_class_method(GDExtensionClassLibraryPtr library,
                                             GDExtensionConstStringNamePtr cls,
                                             const GDExtensionClassMethodInfo* info) {
  const StringName* c =
      need_name(cls, "classdb_register_extension_class_method", "the class name");
  // A dead class name stops the call before the engine sees it; library and info are passed
  // through as they came.
  if (c == nullptr) return;
  in()->engine.register_method(library, c->utf8(), info);
}

void classdb_unregister_extension_class(GDExtensionClassLibraryPtr library,
                                        GDExtensionConstStringNamePtr name) {
  // The name is the only thing tested here; whether such a class exists is left to
  // unregister_class.
  const StringName* n = need_name(name, "classdb_unregister_extension_class", "the class name");
  if (n == nullptr) return;
  in()->engine.unregister_class(library, n->utf8());
}

}  // namespace

// Makes the functions above reachable by name through the shared table. The number at the end of a
// name belongs to it: "classdb_construct_object3" is found, while "classdb_construct_object" has
// no entry in this list.
void add_object_functions(FunctionTable& t) {
  t.insert({
      {"global_get_singleton", as_fn<GDExtensionInterfaceGlobalGetSingleton>(&global_get_singleton)},
      {"classdb_get_method_bind",
       as_fn<GDExtensionInterfaceClassdbGetMethodBind>(&classdb_get_method_bind)},
      {"object_method_bind_ptrcall",
       as_fn<GDExtensionInterfaceObjectMethodBindPtrcall>(&object_method_bind_ptrcall)},
      {"object_method_bind_call",
       as_fn<GDExtensionInterfaceObjectMethodBindCall>(&object_method_bind_call)},
      {"classdb_construct_object3",
       as_fn<GDExtensionInterfaceClassdbConstructObject3>(&classdb_construct_object3)},
      {"object_set_instance", as_fn<GDExtensionInterfaceObjectSetInstance>(&object_set_instance)},
      {"object_set_instance_binding",
       as_fn<GDExtensionInterfaceObjectSetInstanceBinding>(&object_set_instance_binding)},
      {"object_get_instance_binding",
       as_fn<GDExtensionInterfaceObjectGetInstanceBinding>(&object_get_instance_binding)},
      {"object_free_instance_binding",
       as_fn<GDExtensionInterfaceObjectFreeInstanceBinding>(&object_free_instance_binding)},
      {"object_destroy", as_fn<GDExtensionInterfaceObjectDestroy>(&object_destroy)},
      {"ref_get_object", as_fn<GDExtensionInterfaceRefGetObject>(&ref_get_object)},
      {"ref_set_object", as_fn<GDExtensionInterfaceRefSetObject>(&ref_set_object)},
      {"object_get_instance_id",
       as_fn<GDExtensionInterfaceObjectGetInstanceId>(&object_get_instance_id)},
      {"object_get_instance_from_id",
       as_fn<GDExtensionInterfaceObjectGetInstanceFromId>(&object_get_instance_from_id)},
      {"object_get_class_name",
       as_fn<GDExtensionInterfaceObjectGetClassName>(&object_get_class_name)},
      {"classdb_register_extension_class6",
       as_fn<GDExtensionInterfaceClassdbRegisterExtensionClass6>(
           &classdb_register_extension_class6)},
      {"classdb_register_extension_class_method",
       as_fn<GDExtensionInterfaceClassdbRegisterExtensionClassMethod>(
           &classdb_register_extension_class_method)},
      {"classdb_unregister_extension_class",
       as_fn<GDExtensionInterfaceClassdbUnregisterExtensionClass>(
           &classdb_unregister_extension_class)},
  });
}

}  // namespace ves::host::iface
