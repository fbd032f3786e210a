/*
 * Prints a readable tour of the content class by calling its methods by name through the engine,
 * as a script would. It first makes sure the class is registered, then lists the classes and walks
 * through identity, items, recipes, anchors, biome, inscription, lantern tiers, beacon radius and
 * balance values. Two local helpers do most of the calling and printing, one for single values and
 * one for dictionaries. A failed call does not stop the tour.
 */
#include "demo.hpp"

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

namespace ves::host {

namespace {

namespace e = ves::host;

// A colour as a script author would write it, beside its exact channels.
std::string colour_text(const e::Color& c) {
  // Rounds to the nearest step and clamps, so each channel fits two hex digits: 0.5 becomes 127.5,
  // rounds to 128 and prints as 80, while 1.2 gives 306 and prints as ff.
  auto byte = [](float v) {
    long b = std::lround(double(v) * 255.0);
    return b < 0 ? 0L : (b > 255 ? 255L : b);
  };
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02lx%02lx%02lx", byte(c.r), byte(c.g), byte(c.b));
  return std::string(buf) + " " + e::to_text(e::Variant(c));
}

}  // namespace

bool print_content_demo(Engine& engine, std::ostream& out) {
  // This is the only case that returns false; later failures show up in the printed text alone.
  if (engine.live_class("VesContent") == nullptr) {
    out << "VesContent is not registered\n";
    return false;
  }
  using V = e::Variant;
  // expr is only the label shown to the reader, while method and args make the real call, so the
  // two must be kept in step by hand.
  auto show = [&](const std::string& expr, const std::vector<V>& args,
                  const std::string& method) {
    CallResult r = engine.call("VesContent", method, args);
    out << "VesContent." << expr << " = ";
    if (r.error.error != e::call_ok)
      out << "<call failed, code " << r.error.error << ">\n";
    else
      out << e::to_text(r.value) << "\n";
    return r;
  };
  auto show_dict = [&](const std::string& expr, const std::vector<V>& args,
                       const std::string& method) {
    CallResult r = engine.call("VesContent", method, args);
    out << "VesContent." << expr << ":\n";
    // Entries go one to a line, and an empty dictionary is marked so that it differs from no
    // output. Any other result is printed as plain text, without the error code that show would
    // give.
    if (const auto* d = r.value.get_if<e::Dictionary>()) {
      for (const auto& [k, v] : d->entries())
        out << "    " << e::to_text(k) << ": " << e::to_text(v) << "\n";
      if (d->empty()) out << "    (empty)\n";
    } else {
      out << "    " << e::to_text(r.value) << "\n";
    }
  };

  out << "== classes the engine holds\n";
  // A missing class is noted and skipped. VesContent was found above, so in practice this concerns
  // the other two.
  for (const char* name : {"VesContent", "VesExpedition", "VesHub"}) {
    const ClassRecord* c = engine.live_class(name);
    if (c == nullptr) {
      out << "    " << name << ": not registered\n";
      continue;
    }
    out << "    " << name << " (" << c->parent << "): " << c->methods.size() << " methods";
    std::string sep = " ";
    for (const auto& m : c->methods) {
      out << sep << m.name;
      sep = ", ";
    }
    out << "\n";
  }

  out << "\n== identity\n";
  show_dict("versions()", {}, "versions");

  out << "\n== one item of each kind\n";
  for (const char* id : {"mat.cam_lifi", "relic.kul_kandili", "cos.kemik_maske",
                         "eq.tirmanma_takimi", "insc.ilk_ates.1", "mat.yok"})
    show_dict(std::string("item(\"") + id + "\")", {V(id)}, "item");

  out << "\n== recipes\n";
  CallResult rec = engine.call("VesContent", "recipes", {});
  // If the result is not an array, nothing appears beneath the heading.
  if (const auto* a = rec.value.get_if<e::Array>())
    for (const auto& r : a->values()) out << "    " << e::to_text(r) << "\n";

  out << "\n== anchors, biome, inscription\n";
  show("anchor_name(\"kul_kulesi\")", {V("kul_kulesi")}, "anchor_name");
  show("anchor_name(\"yok\")", {V("yok")}, "anchor_name");
  show_dict("biome(\"kiyi\")", {V("kiyi")}, "biome");
  // Calls biome again because show_dict does not return its result. Keeping the result in kiyi
  // also keeps alive the dictionary that d and p point into during the loop.
  CallResult kiyi = engine.call("VesContent", "biome", {V("kiyi")});
  if (const auto* d = kiyi.value.get_if<e::Dictionary>())
    if (const e::Variant* p = d->find(V("palette")))
      for (const auto& c : p->as<e::Array>().values())
        out << "      palette colour " << colour_text(c.as<e::Color>()) << "\n";
  show_dict("inscription(\"ilk_ates\")", {V("ilk_ates")}, "inscription");

  out << "\n== lantern tiers\n";
  // The int64_t loop variable makes V(t) an integer Variant, where the radius loop below passes
  // doubles.
  for (int64_t t : {0, 1, 2}) show("lantern_tier(" + std::to_string(t) + ")", {V(t)}, "lantern_tier");

  out << "\n== beacon radius\n";
  for (double f : {0.0, 1.0, 25.0, 100.0, 1000.0, 5000.0})
    show("beacon_radius(" + e::to_text(V(f)) + ")", {V(f)}, "beacon_radius");

  out << "\n== balance values\n";
  const std::pair<const char*, const char*> pairs[] = {
      {"crew", "max_size"},          {"fuel", "light_beacon_cost"},
      {"lantern", "burst_cost"},     {"lantern", "flare_cost"},
      {"lantern", "decoy_cost"},     {"exposure", "max"},
      {"expedition", "starting_fuel_default"}, {"expedition", "starting_fuel_max"},
      {"expedition", "tick_hz"},
  };
  // Each pair is a section and a key, used both for the label and as the two arguments, so adding
  // a row above is enough to print another value.
  for (const auto& [s, k] : pairs)
    show(std::string("balance_value(\"") + s + "\", \"" + k + "\")", {V(s), V(k)},
         "balance_value");
  return true;
}

}  // namespace ves::host
