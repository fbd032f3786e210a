// The twelve load-time registration records. They run, in this order, while the library is
// being loaded, before the engine calls the entry; keeping them in one translation unit is
// what fixes their order.

#include "extension/binding.hpp"
#include "extension/classes.hpp"

namespace ves::ext {

namespace {

// Runs a step from its constructor, so a namespace-scope object of this type turns dynamic
// initialisation into a call. Within one translation unit those objects are built top to bottom,
// which gives the records their order. An exception leaving a step would end the process through
// std::terminate, as no handler can surround it.
struct LoadTime final {
  explicit LoadTime(void (*step)()) { step(); }
};

// Appended for all three classes, so each one has a constants list beside its method list though
// it adds nothing to it.
void empty_constants_and_signals() {}

// Each class takes four steps: declaration, lists, method block, interface. VesContent uses the
// core level, which Godot initialises before the scene level of the two node classes.
const LoadTime content_declaration{[] {
  // The null stands where the node classes pass their virtual lookup; content_get_virtual appears
  // only in the interface record.
  append_class_entry({"VesContent", GDEXTENSION_INITIALIZATION_CORE,
                      ClassDeclaration{"RefCounted", &content_free_instance, nullptr,
                                       &noop_class_hook}});
}};
const LoadTime content_lists{[] {
  append_method_list("VesContent", &register_content_methods);
  append_constants_list("VesContent", &empty_constants_and_signals);
}};
const LoadTime content_block{[] {
  append_class_entry(
      {"VesContent", GDEXTENSION_INITIALIZATION_CORE, MethodBlock{&run_content_registrations, &noop_class_hook}});
}};
const LoadTime content_interface{[] {
  append_class_entry({"VesContent", GDEXTENSION_INITIALIZATION_CORE,
                      InterfaceRecord{&content_create_instance, &content_recreate_instance,
                                      &content_get_virtual}});
}};

// The base class Node belongs to Godot's scene level, so these entries must not move to the core
// level.
const LoadTime expedition_declaration{[] {
  append_class_entry({"VesExpedition", GDEXTENSION_INITIALIZATION_SCENE,
                      ClassDeclaration{"Node", &expedition_free_instance,
                                       &expedition_get_virtual, &noop_class_hook}});
}};
const LoadTime expedition_lists{[] {
  append_method_list("VesExpedition", &register_expedition_methods);
  append_constants_list("VesExpedition", &empty_constants_and_signals);
}};
const LoadTime expedition_block{[] {
  append_class_entry({"VesExpedition", GDEXTENSION_INITIALIZATION_SCENE,
                      MethodBlock{&run_expedition_registrations, &noop_class_hook}});
}};
// expedition_get_virtual is named both here and in the declaration, so replacing the lookup means
// changing both records.
const LoadTime expedition_interface{[] {
  append_class_entry({"VesExpedition", GDEXTENSION_INITIALIZATION_SCENE,
                      InterfaceRecord{&expedition_create_instance, &expedition_recreate_instance,
                                      &expedition_get_virtual}});
}};

const LoadTime hub_declaration{[] {
  append_class_entry({"VesHub", GDEXTENSION_INITIALIZATION_SCENE,
                      ClassDeclaration{"Node", &hub_free_instance, &hub_get_virtual,
                                       &noop_class_hook}});
}};
const LoadTime hub_lists{[] {
  append_method_list("VesHub", &register_hub_methods);
  append_constants_list("VesHub", &empty_constants_and_signals);
}};
const LoadTime hub_block{[] {
  append_class_entry(
      {"VesHub", GDEXTENSION_INITIALIZATION_SCENE, MethodBlock{&run_hub_registrations, &noop_class_hook}});
}};
const LoadTime hub_interface{[] {
  append_class_entry({"VesHub", GDEXTENSION_INITIALIZATION_SCENE,
                      InterfaceRecord{&hub_create_instance, &hub_recreate_instance,
                                      &hub_get_virtual}});
}};

}  // namespace

// Called by the entry so that a static link keeps this translation unit and its records.
void keep_registration_records() {}

}  // namespace ves::ext
