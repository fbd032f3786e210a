/*
 * Plays one scripted visit to a local server and reports on it. run_session starts the server and
 * the script bridge, then Session::run takes the content, hub and expedition phases in that order,
 * because the hub hands out the ticket the expedition needs. Calls on the hub and expedition
 * objects pass through Session::raw, which charges their time to the Pacer's current frame; the
 * meshing budget and the final table both read that account. The phases gather their findings in a
 * Record. Once the client objects are freed, the server's own counts are collected, and the table,
 * the optional picture and the optional facts file are made from both.
 */
#include "session.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <thread>

#include "picture.hpp"
#include "server_process.hpp"
#include "session_bridge.hpp"
#include "session_budget.hpp"

namespace ves::session {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Frames a second, as a game's main loop runs.
constexpr double kFrameRate = 60.0;
// About 16.7 ms. The pacer's schedule and the time step handed to process() both use this value,
// so simulated time and real time advance together.
constexpr double kFrameSeconds = 1.0 / kFrameRate;
// Waits for something the server sends at once; far beyond a loopback round trip.
constexpr double kAnswerBound = 5.0;
// Loading all chunks of the small local region, downloads or cache reads.
constexpr double kLoadBound = 15.0;
// The microphone's rate and the tone the player "speaks".
constexpr double kMicRate = 48000.0;
constexpr double kMicTone = 440.0;
// A displayed position that moves more than this inside one poll was corrected visibly.
constexpr double kJumpMetres = 0.01;
// The library's share of a frame that meshing may fill: well inside the 2 ms a game can give
// a library of its 16.7 ms frame.
constexpr std::chrono::microseconds kMeshBudget{1500};

// Phase lengths in seconds. Multiplied by kFrameRate they give frame counts: 3.0 s in the hub is
// 180 frames, 8.0 s of walking 480.
struct Durations final {
  double hub = 3.0;
  double walk = 8.0;
  double voice = 2.0;
};

// snprintf cuts the text to the 64-byte buffer, terminator included, so an enormous value loses
// its tail instead of overrunning the buffer.
std::string fixed(double v, int digits = 2) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

// Real-time pacing of the frames and the library's share of each.
class Pacer final {
 public:
  // Call just before a loop of frames. Otherwise the first end_frame would measure its delay
  // against an old schedule. It leaves the accumulated share alone, so calls made before the loop
  // count towards the loop's first frame.
  void start() { next_ = Clock::now(); }
  // One call of the library, `what` naming it: its elapsed and CPU time.
  void add(std::chrono::nanoseconds t, std::chrono::nanoseconds cpu, std::string_view what) {
    // The sums run until end_frame clears them. Calls made between two loops therefore belong to
    // the next frame that ends, under the phase name set by then.
    frame_ += t;
    frame_cpu_ += cpu;
    if (t > longest_) {
      longest_ = t;
      longest_call_ = what;
    }
  }
  // The library's share of the frame so far.
  std::chrono::nanoseconds spent() const { return frame_; }
  // The phase the frames from now on belong to, for the table's worst frame.
  void set_phase(std::string name) { phase_ = std::move(name); }
  // Closes the account of the current frame, then sleeps until the next one is due. Call it once
  // at the end of each frame, after the last library call that should count towards it.
  void end_frame() {
    shares_ms_.push_back(std::chrono::duration<double, std::milli>(frame_).count());
    cpu_shares_ms_.push_back(std::chrono::duration<double, std::milli>(frame_cpu_).count());
    // With equal shares the later frame wins. The phase, the longest call and the CPU time are
    // copied here because the running values are cleared or overwritten by later frames.
    if (shares_ms_.back() >= worst_ms_) {
      worst_ms_ = shares_ms_.back();
      worst_phase_ = phase_;
      worst_call_ = longest_call_ + " " + fixed(std::chrono::duration<double, std::milli>(longest_).count()) + " ms";
      worst_cpu_ms_ = cpu_shares_ms_.back();
    }
    // Cleared per frame, so that the longest call is the longest within its own frame and not
    // within the session.
    longest_ = {};
    frame_ = {};
    frame_cpu_ = {};
    // Advances from the planned time, not from now, so small delays do not add up. A frame that is
    // 50 ms late keeps its schedule, and the following frames skip their sleep until they have
    // caught up; one 150 ms late is past the 100 ms limit below and starts afresh.
    next_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kFrameSeconds));
    const auto now = Clock::now();
    // A frame far behind (a stall) starts a new schedule instead of a burst of catch-up frames.
    if (now > next_ + 100ms) next_ = now;
    std::this_thread::sleep_until(next_);
  }
  std::size_t frames() const { return shares_ms_.size(); }
  const std::vector<double>& shares_ms() const { return shares_ms_; }
  // The same shares in the engine thread's CPU time.
  const std::vector<double>& cpu_shares_ms() const { return cpu_shares_ms_; }
  double worst_frame_cpu_ms() const { return worst_cpu_ms_; }
  const std::string& worst_phase() const { return worst_phase_; }
  // The longest call of the worst frame and its time.
  const std::string& worst_call() const { return worst_call_; }

 private:
  // When the next frame is due to begin.
  Clock::time_point next_{};
  // Elapsed library time since the last end_frame. Session::mesh_waiting reads it through spent()
  // to see what the frame has used already.
  std::chrono::nanoseconds frame_{};
  std::chrono::nanoseconds frame_cpu_{};
  // One entry per ended frame, in step with cpu_shares_ms_; its size is also the frame count.
  std::vector<double> shares_ms_{};
  std::vector<double> cpu_shares_ms_{};
  double worst_cpu_ms_ = 0.0;
  std::string phase_{};
  // Starts below any possible share, so the first frame to end always becomes the worst so far,
  // even one with a share of zero.
  double worst_ms_ = -1.0;
  std::string worst_phase_{};
  std::chrono::nanoseconds longest_{};
  std::string longest_call_{};
  std::string worst_call_{};
};

// Takes a copy because it sorts, and the caller's values must keep their order. An even count
// averages the middle two: for 1, 2, 3, 10 it gives (2 + 3) / 2 = 2.5. No values give 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

double worst(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

// Tests the shape alone, length and dashes, not the hexadecimal digits: enough to decide on an
// abbreviation. The length test comes first and keeps the indexing within the text.
bool looks_like_uuid(const std::string& s) {
  return s.size() == 36 && s[8] == '-' && s[13] == '-' && s[18] == '-' && s[23] == '-';
}

// The keys a transcript line shows of an event type whose first keys are mostly identifiers;
// every other type shows its first keys.
const std::map<std::string, std::vector<std::string>> kShownKeys = {
    {"welcome", {"shard", "crew_name", "net_id", "tick_hz", "origin_x", "origin_z", "radius", "chunks_total"}},
};

// A value as a transcript line shows it: short, with long texts, uuids and lists abbreviated.
std::string brief(const Value& v, int depth = 0) {
  // Each kind of value has its own branch, and the last one takes the remaining alternative, the
  // mesh. `depth` counts the lists and dictionaries around the value and decides how much of a
  // nested one is written out.
  return std::visit(
      [&](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return "null";
        else if constexpr (std::is_same_v<T, bool>) return x ? "true" : "false";
        else if constexpr (std::is_same_v<T, std::int64_t>) return std::to_string(x);
        else if constexpr (std::is_same_v<T, double>) {
          // Two decimals without trailing zeros: 2.50 becomes "2.5" and 100.00 becomes "100". The
          // loop stops at the decimal point, so zeros of the whole part are kept; the point itself
          // then goes.
          std::string s = fixed(x, 2);
          while (s.size() > 1 && s.back() == '0') s.pop_back();
          if (s.back() == '.') s.pop_back();
          return s;
        } else if constexpr (std::is_same_v<T, std::string>) {
          if (looks_like_uuid(x)) return "\"" + x.substr(0, 8) + "…\"";
          if (x.size() > 40) return "\"" + x.substr(0, 37) + "…\"";
          return "\"" + x + "\"";
        } else if constexpr (std::is_same_v<T, Vec2>) {
          return "(" + fixed(x.x, 1) + ", " + fixed(x.y, 1) + ")";
        } else if constexpr (std::is_same_v<T, Vec3>) {
          return "(" + fixed(x.x, 1) + ", " + fixed(x.y, 1) + ", " + fixed(x.z, 1) + ")";
        } else if constexpr (std::is_same_v<T, List>) {
          if (x.empty()) return "[]";
          // Up to three items are written out, and then only in an outermost list. A list inside a
          // dictionary or another list is shown by its count, such as "[2 items]".
          if (x.size() > 3 || depth > 0) return "[" + std::to_string(x.size()) + " items]";
          std::string s = "[";
          for (std::size_t i = 0; i < x.size(); ++i) s += (i ? ", " : "") + brief(x[i], depth + 1);
          return s + "]";
        } else if constexpr (std::is_same_v<T, Dict>) {
          // An outermost dictionary and one directly inside it are written out; anything deeper is
          // reduced to a mark.
          if (depth > 1) return "{…}";
          std::string s = "{";
          std::size_t shown = 0;
          for (const auto& [k, val] : x) {
            // event_line prints the type ahead of the dictionary, so it is left out here and does
            // not use up one of the seven places.
            if (k == "type") continue;
            if (shown == 7) {
              s += ", …";
              break;
            }
            s += (shown++ ? ", " : "") + k + ": " + brief(val, depth + 1);
          }
          return s + "}";
        } else if constexpr (std::is_same_v<T, Frames>) {
          return "[" + std::to_string(x.size()) + " frames]";
        } else {
          return x ? "<ArrayMesh>" : "null";
        }
      },
      v.v);
}

// One chunk_ready event. `ring` stays 0 until the expedition phase has loaded everything and
// computes it; `mesh_ms` is the time of the chunk_mesh call, whether or not a mesh came back, and
// `meshed` tells whether one did.
struct ChunkLoad final {
  std::int64_t cx = 0;
  std::int64_t cz = 0;
  std::int64_t ring = 0;
  double mesh_ms = 0.0;
  bool meshed = false;
};

// Name and value pairs in the order they were set. Values go through a stream with its default
// format, so a double keeps six significant digits: 12.3456789 is written as 12.3457.
struct Facts final {
  std::vector<std::pair<std::string, std::string>> lines{};
  template <class T>
  void set(const std::string& name, const T& v) {
    std::ostringstream s;
    s << v;
    lines.emplace_back(name, s.str());
  }
};

// Counts the directory's own entries, without descending. Errors go into `ec` and end the loop, so
// a directory that does not exist yet counts as 0 instead of throwing.
std::size_t cache_files(const std::filesystem::path& dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    n += it->path().extension() == ".vkc";
  return n;
}

// What the session gathers as it goes, for the table, the picture and the facts.
struct Record final {
  std::size_t hub_frames = 0;
  std::size_t expedition_frames = 0;
  std::vector<std::pair<std::string, double>> phases{};
  std::size_t corrections = 0;
  std::optional<double> prediction_error_cm{};
  std::string server_position{};
  // In order of arrival. Session's mesh queue holds indices into this vector, so entries must not
  // be removed or reordered while chunks are waiting, and the test for nearest-first arrival
  // relies on the order too.
  std::vector<ChunkLoad> chunks{};
  std::int64_t chunks_total = 0;
  std::vector<Mesh> meshes{};
  std::vector<std::pair<double, double>> walk{};
  // Sampled positions by entity id. Each id here has an entry in other_kinds as well, since both
  // are filled together during the walk; run_session looks the kind up with at() and depends on
  // that.
  std::map<std::int64_t, std::vector<std::pair<double, double>>> others{};
  std::map<std::int64_t, std::string> other_kinds{};
  std::int64_t own_id = -1;
  double walked_m = 0.0;
  std::size_t speaking_frames = 0;
  std::size_t voiced_pulls = 0;
  // Frames in which voice was pulled, which needs a known speaker. speaking_frames and
  // voiced_pulls are counted in the same frames, so neither exceeds this.
  std::size_t pulls = 0;
  double mic_level = 0.0;
  double rtt_ms = 0.0;
  std::size_t cached_before = 0;
  std::size_t cached_after = 0;
  std::size_t mesh_frames = 0;       // frames that meshed at least one chunk
  std::size_t most_meshed = 0;       // chunks meshed in one frame, at most
};

// What one frame's meshing did.
struct MeshStep final {
  std::size_t meshed = 0;
  double ms = 0.0;
};

// Keeps references to the script bridge, the server, the options and the output stream, so all
// four must outlive it. A phase that gives up early may leave hub_ or exp_ set, and run() frees
// what is left.
class Session final {
 public:
  Session(Script& script, ServerProcess& server, const SessionOptions& options, std::ostream& out)
      : script_(script), server_(server), options_(options), out_(out) {
    if (options.short_run) durations_ = Durations{1.5, 3.0, 1.5};
  }

  bool run();
  void table(const std::map<std::string, std::string>& served, const std::string& picture_note);
  void write_facts(const std::map<std::string, std::string>& served, bool completed, const std::string& picture);
  const Record& record() const { return rec_; }

 private:
  // The common path for calls on the two client objects: it charges the call to the current frame
  // under a name like "VesHub.poll" and reports a failure in the transcript without stopping.
  // hub() and exp() pass on just the value, so their callers judge success by what the value says.
  CallOutcome raw(Object o, const char* cls, const char* method, const List& args = {}) {
    CallOutcome r = script_.call(cls, method, args, o);
    pacer_.add(r.elapsed, r.cpu, std::string(cls) + "." + method);
    if (!r.ok) out_ << "    ! " << cls << "." << method << " failed\n";
    return r;
  }
  Value hub(const char* m, const List& a = {}) { return raw(hub_, "VesHub", m, a).value; }
  Value exp(const char* m, const List& a = {}) { return raw(exp_, "VesExpedition", m, a).value; }
  double now_s() const { return std::chrono::duration<double>(Clock::now() - phase_start_).count(); }
  // Restarts the clock behind now_s(), so times in the transcript and the bounds on waiting are
  // counted from the start of the phase. The pacer gets the name too, for labelling its worst
  // frame.
  void begin_phase(const std::string& name) {
    phase_start_ = Clock::now();
    phase_name_ = name;
    pacer_.set_phase(name);
    out_ << "\n== " << name << "\n";
  }
  // A phase that returns early skips this call and so has no time in the table's list of phases.
  void end_phase() { rec_.phases.emplace_back(phase_name_, now_s()); }
  void event_line(const Value& e) {
    const std::string type = e["type"].text();
    // A copy, since the caller goes on reading the event's own keys. For a type listed in
    // kShownKeys the copy is replaced by the listed keys, in the listed order, without those that
    // are nil.
    Value shown = e;
    if (auto it = kShownKeys.find(type); it != kShownKeys.end()) {
      Dict picked;
      for (const auto& k : it->second)
        if (!e[k].is_nil()) picked.emplace_back(k, e[k]);
      shown = Value(std::move(picked));
    }
    out_ << "  " << fixed(now_s(), 2) << " s  " << type << " " << brief(shown) << "\n";
  }

  bool content_phase();
  bool hub_phase();
  bool expedition_phase();
  // One expedition frame: input, step, events. Returns the events of this frame.
  List expedition_frame(double mx, double mz, std::int64_t buttons);
  void on_expedition_event(const Value& e);
  // Meshes waiting chunks, oldest first, while the frame's budget allows.
  MeshStep mesh_waiting();
  Vec3 local() { return exp("local_position").vec3(); }

  Script& script_;
  ServerProcess& server_;
  const SessionOptions& options_;
  std::ostream& out_;
  Durations durations_{};
  Pacer pacer_{};
  MeshBudget budget_{kMeshBudget};
  // Indices into rec_.chunks of chunks ready but not yet meshed.
  std::deque<std::size_t> mesh_queue_{};
  // What the latest expedition_frame meshed. It is overwritten by the next frame, so the loading
  // loop reads it straight after its call.
  MeshStep last_mesh_step_{};
  Record rec_{};
  // Empty while no such object exists. Whoever frees the object clears the handle, which keeps
  // run() from freeing it a second time.
  Object hub_{};
  Object exp_{};
  Clock::time_point phase_start_{};
  std::string phase_name_{};
  // Taken from a hub notice and handed to the expedition's start; it is the one result of the hub
  // phase that the next phase cannot do without.
  std::string expedition_ticket_{};
  // The first speaker announced. Later ones do not replace it, so the voice phase pulls from one
  // source throughout.
  std::optional<std::int64_t> speaker_{};
  std::optional<std::string> position_reply_{};
  bool echoed_chat_ = false;
  std::size_t closed_events_ = 0;
  bool hub_chat_echo_ = false;
  std::set<std::string> hub_avatar_names_{};
  double hub_other_moved_ = 0.0;
  bool hub_welcome_ = false;
  bool expedition_welcome_ = false;
  std::size_t closed_after_leave_ = 0;
  std::size_t entity_count_ = 0;
  std::size_t voice_speaker_events_ = 0;
};

// Calls the bridge directly, not through raw(), so this time belongs to no frame. It passes when
// the call succeeded and the content hash is 64 characters long.
bool Session::content_phase() {
  begin_phase("content");
  CallOutcome r = script_.call("VesContent", "versions", {});
  const Value& v = r.value;
  out_ << "  VesContent.versions(): client " << v["client"].text() << ", protocol " << v["protocol"].integer()
       << ", content " << v["content_version"].integer() << " (" << v["season_name"].text() << ", season "
       << v["season"].integer() << "), hash " << v["content_hash"].text().substr(0, 16) << "…, worldgen "
       << v["worldgen"].integer() << ", sim " << v["sim"].integer() << "\n";
  end_phase();
  return r.ok && v["content_hash"].text().size() == 64;
}

// Walks in a circle, greets by chat and collects the expedition ticket. It succeeds when the
// greeting came back and a ticket was received. The two early returns leave hub_ for run() to
// free.
bool Session::hub_phase() {
  begin_phase("hub");
  hub_ = script_.make("VesHub");
  const std::string address = server_.value("hub"), pin = server_.value("pin"), ticket = server_.value("hub ticket");
  const bool started = hub("start", {address, pin, ticket}).boolean();
  out_ << "  start(\"" << address << "\", pin " << pin.substr(0, 12) << "…, \"" << ticket << "\") = "
       << (started ? "true" : "false") << "\n";
  if (!started) {
    out_ << "  last_error() = \"" << hub("last_error").text() << "\"\n";
    return false;
  }
  pacer_.start();
  const std::size_t frames = static_cast<std::size_t>(durations_.hub * kFrameRate);
  std::optional<std::size_t> chat_at;
  std::optional<Vec3> other_mid;
  std::int64_t my_id = -1;
  // Runs for the planned frames and, if the welcome is late, on beyond them until it comes or
  // kAnswerBound has passed.
  for (std::size_t f = 0; f < frames || !hub_welcome_; ++f) {
    if (!hub_welcome_ && now_s() > kAnswerBound) {
      out_ << "  no welcome from the hub\n";
      return false;
    }
    // A slow circle round the lobby.
    const double t = double(f) * kFrameSeconds;
    // Sine and cosine of one angle keep the input's strength at 0.7 while its direction turns. At
    // 1.5 radians a second a full turn takes about 4.2 s, so the 3 s visit covers roughly seven
    // tenths of it. atan2(mx, mz) makes the facing follow the movement, with 0 along +z.
    const double mx = 0.7 * std::sin(t * 1.5), mz = 0.7 * std::cos(t * 1.5);
    hub("set_input", {mx, mz, std::atan2(mx, mz), false});
    hub("process", {kFrameSeconds});
    for (const auto& e : hub("poll").take_list()) {
      event_line(e);
      const std::string type = e["type"].text();
      if (type == "welcome") {
        hub_welcome_ = true;
        my_id = e["net_id"].integer();
        // The greeting waits 20 frames, a third of a second: a welcome in frame 5 puts it in frame
        // 25.
        chat_at = f + 20;
      } else if (type == "avatar") {
        hub_avatar_names_.insert(e["name"].text());
      } else if (type == "notice") {
        const std::string text = e["text"].text(), prefix = "sefer bileti: ";
        // Keeps what follows the prefix; a later notice with the same prefix replaces the ticket.
        if (text.starts_with(prefix)) expedition_ticket_ = text.substr(prefix.size());
      } else if (type == "chat") {
        // Both text and sender must match. `|=` keeps the result once it is true, whatever chat
        // follows.
        hub_chat_echo_ |= e["text"].text() == "Selam Ayla!" && e["name"].text() == "Gezgin";
      }
    }
    if (chat_at && f == *chat_at) {
      hub("chat", {"genel", "Selam Ayla!"});
      out_ << "  " << fixed(now_s(), 2) << " s  chat(\"genel\", \"Selam Ayla!\")\n";
    }
    // Two looks at the other avatar, at the middle and in the last planned frame: frames 90 and
    // 179 of 180. The distance is the straight line between them on the ground plane, so a walker
    // that turned back shows less than it walked.
    if (f == frames / 2 || f + 1 == frames) {
      for (const auto& a : hub("avatars").take_list()) {
        if (a["id"].integer() == my_id) continue;
        if (f == frames / 2) {
          other_mid = a["pos"].vec3();
        } else if (other_mid) {
          const Vec3 p = a["pos"].vec3();
          hub_other_moved_ = std::hypot(p.x - other_mid->x, p.z - other_mid->z);
        }
      }
    }
    pacer_.end_frame();
    ++rec_.hub_frames;
  }
  out_ << "  avatars():\n";
  for (const auto& a : hub("avatars").take_list())
    out_ << "    " << brief(a) << (a["id"].integer() == my_id ? "  ← this player, predicted" : "") << "\n";
  const Vec3 me = hub("local_position").vec3();
  out_ << "  local_position() = " << brief(Value(me)) << ", my_net_id() = " << hub("my_net_id").integer()
       << ", the other avatar walked " << fixed(hub_other_moved_, 1) << " m in the second half\n";
  // leave comes before free, so that is_online() can still be asked of the object after leaving.
  hub("leave");
  out_ << "  leave(); is_online() = " << (hub("is_online").boolean() ? "true" : "false") << "\n";
  script_.free(hub_);
  hub_ = {};
  end_phase();
  if (expedition_ticket_.empty()) out_ << "  the hub handed out no expedition ticket\n";
  return hub_chat_echo_ && !expedition_ticket_.empty();
}

// The order matters. Input is set before the step that uses it, events are handled before meshing
// so that a chunk announced in this frame can be meshed in it, and meshing comes last to fill what
// the budget leaves. The caller ends the frame, so calls it makes afterwards count towards the
// same frame.
List Session::expedition_frame(double mx, double mz, std::int64_t buttons) {
  exp("set_input", {mx, mz, std::atan2(mx, mz), buttons, std::int64_t{0}, std::int64_t{1}});
  exp("process", {kFrameSeconds});
  // Taken after process and before poll, so the player's own step is not counted and any change
  // comes from polling. Going from x = 12.00 to 12.03 is 0.03 m, above kJumpMetres, and counts as
  // a correction. A starting position of exactly zero on both axes is passed over, which leaves
  // out the jump from there to the first real position.
  const Vec3 before = local();
  List events = exp("poll").list();
  const Vec3 after = local();
  if (exp("has_local").boolean() && std::hypot(after.x - before.x, after.z - before.z) > kJumpMetres &&
      std::abs(before.x) + std::abs(before.z) > 0.0)
    ++rec_.corrections;
  for (const auto& e : events) on_expedition_event(e);
  last_mesh_step_ = mesh_waiting();
  return events;
}

// Each queued chunk gets one attempt. It leaves the queue before the call, and one that yields no
// mesh is not tried again; its `meshed` stays false. Chunks the budget does not admit stay queued
// for a later frame.
MeshStep Session::mesh_waiting() {
  MeshStep step;
  budget_.begin_frame();
  // The spent time is read anew for every chunk, because raw() has just added the previous mesh to
  // it.
  while (!mesh_queue_.empty() && budget_.may_mesh(pacer_.spent())) {
    // The reference stays valid because nothing in this loop adds to rec_.chunks; new chunks
    // arrive only through on_expedition_event.
    ChunkLoad& c = rec_.chunks[mesh_queue_.front()];
    mesh_queue_.pop_front();
    CallOutcome m = raw(exp_, "VesExpedition", "chunk_mesh", {c.cx, c.cz, std::int64_t{0}});
    budget_.meshed(m.elapsed);
    c.mesh_ms = std::chrono::duration<double, std::milli>(m.elapsed).count();
    step.ms += c.mesh_ms;
    // Counts the calls, including those that gave no mesh; the average time in the loading lines
    // is taken over this number.
    ++step.meshed;
    if (Mesh mesh = m.value.mesh()) {
      c.meshed = true;
      rec_.meshes.push_back(std::move(mesh));
    }
  }
  if (step.meshed > 0) ++rec_.mesh_frames;
  rec_.most_meshed = std::max(rec_.most_meshed, step.meshed);
  return step;
}

void Session::on_expedition_event(const Value& e) {
  const std::string type = e["type"].text();
  if (type == "chunk_ready") {
    // Meshed after the poll, within the frame's budget.
    mesh_queue_.push_back(rec_.chunks.size());
    rec_.chunks.push_back(ChunkLoad{e["cx"].integer(), e["cz"].integer(), 0, 0.0, false});
    return;  // reported per frame, grouped
  }
  if (type == "welcome") {
    expedition_welcome_ = true;
    rec_.chunks_total = e["chunks_total"].integer();
    rec_.own_id = e["net_id"].integer();
  } else if (type == "voice_speaker") {
    ++voice_speaker_events_;
    if (!speaker_) speaker_ = e["net_id"].integer();
  } else if (type == "chat") {
    const std::string text = e["text"].text();
    // The sender is checked as well as the text, so that a player's chat beginning with "konum "
    // is not taken for the server's answer.
    if (e["name"].text() == "sunucu" && text.starts_with("konum ")) position_reply_ = text;
    echoed_chat_ |= text == "Merhaba ekip!";
  } else if (type == "closed") {
    ++closed_events_;
  }
  event_line(e);
}

// Loads the terrain, walks, compares positions with the server, speaks and leaves. A failed start
// or a load that runs out of time ends it at once. A missing position answer does not: the
// remaining parts still run and the result is false at the end, as it is when the chat line did
// not come back.
bool Session::expedition_phase() {
  begin_phase("expedition: start and terrain");
  // Counted before the object starts and again after it is freed, so the difference covers all the
  // packages this visit added to the cache.
  rec_.cached_before = cache_files(options_.cache_dir);
  exp_ = script_.make("VesExpedition");
  const std::string address = server_.value("expedition"), pin = server_.value("pin");
  const bool started = exp("start", {address, pin, expedition_ticket_, options_.cache_dir.string()}).boolean();
  out_ << "  start(\"" << address << "\", pin " << pin.substr(0, 12) << "…, \"" << expedition_ticket_
       << "\", cache with " << rec_.cached_before << " packages) = " << (started ? "true" : "false") << "\n";
  if (!started) {
    out_ << "  last_error() = \"" << exp("last_error").text() << "\"\n";
    return false;
  }
  pacer_.start();
  // Loading: standing still until every keyed chunk of the welcome is in and meshed.
  for (;;) {
    // chunk_ready events print no line of their own, so the growth of rec_.chunks over the frame
    // tells how many arrived, and one grouped line reports them.
    const std::size_t before = rec_.chunks.size();
    expedition_frame(0.0, 0.0, 0);
    ++rec_.expedition_frames;
    const std::size_t arrived = rec_.chunks.size() - before;
    const MeshStep& meshed = last_mesh_step_;
    if (arrived > 0 || meshed.meshed > 0) {
      out_ << "  " << fixed(now_s(), 2) << " s  ";
      if (arrived > 0) out_ << "chunk_ready ×" << arrived << "; ";
      out_ << "chunk_mesh(cx, cz, 0) ×" << meshed.meshed;
      if (meshed.meshed > 0) out_ << " at " << fixed(meshed.ms / double(meshed.meshed), 2) << " ms each";
      out_ << ", " << mesh_queue_.size() << " waiting; loaded_chunks() = " << exp("loaded_chunks").integer() << "\n";
    }
    pacer_.end_frame();
    // The welcome gives the number of chunks to expect, so a total of 0 means it is not known yet.
    // The queue must be empty as well, which keeps meshing left over from loading out of the
    // walk's frames, and has_local is needed because the walk starts from the local position.
    if (expedition_welcome_ && rec_.chunks_total > 0 && std::int64_t(rec_.chunks.size()) >= rec_.chunks_total &&
        mesh_queue_.empty() && exp("has_local").boolean())
      break;
    if (now_s() > kLoadBound) {
      out_ << "  the terrain did not load in time\n";
      return false;
    }
  }
  // Chebyshev rings around the origin chunk, in the order the chunks arrived.
  const Value origin = exp("chunk_at", {0.0, 0.0});
  const Vec2 oc = origin.vec2();
  std::string rings;
  for (auto& c : rec_.chunks) {
    // The larger of the two distances: with the origin chunk at (4, 7), chunk (6, 6) is 2 and 1
    // away and lies in ring 2. The Vec2 holds the chunk's z in its y.
    c.ring = std::max(std::abs(c.cx - std::int64_t(oc.x)), std::abs(c.cz - std::int64_t(oc.y)));
    rings += std::to_string(c.ring);
  }
  out_ << "  origin chunk " << brief(origin) << "; arrival order by ring: " << rings << "\n";
  const Vec3 start = local();
  out_ << "  height_at(local) = " << fixed(exp("height_at", {start.x, start.z}).number(), 2) << " m, local_position() = "
       << brief(Value(start)) << ", wall_chunks() = " << exp("wall_chunks").list().size() << "\n";
  end_phase();

  begin_phase("expedition: walk");
  exp("send_chat", {"Merhaba ekip!"});
  out_ << "  send_chat(\"Merhaba ekip!\")\n";
  const std::size_t walk_frames = static_cast<std::size_t>(durations_.walk * kFrameRate);
  Vec3 last = local();
  const char* last_leg = "";
  for (std::size_t f = 0; f < walk_frames; ++f) {
    // Three sides of a square: north, east at a sprint, then south, and a little way back west.
    const double share = double(f) / double(walk_frames);
    // North unless a later share of the walk says otherwise. Of 480 frames, 0 to 143 go north, 144
    // to 287 east, 288 to 407 south and the rest west.
    double mx = 0.0, mz = 1.0;
    std::int64_t buttons = 0;
    const char* leg = "north";
    if (share >= 0.3 && share < 0.6) {
      mx = 1.0;
      mz = 0.0;
      buttons = 1;
      leg = "east, sprinting";
    } else if (share >= 0.6 && share < 0.85) {
      mz = -1.0;
      leg = "south";
    } else if (share >= 0.85) {
      mx = -1.0;
      mz = 0.0;
      leg = "west";
    }
    // Compares pointers, not texts, to print one line when a leg begins. The empty last_leg makes
    // the first frame print as well.
    if (leg != last_leg) {
      out_ << "  " << fixed(now_s(), 2) << " s  set_input(" << brief(Value(mx)) << ", " << brief(Value(mz)) << ", …, "
           << buttons << ", 0, 1): " << leg << " from " << brief(Value(local())) << "\n";
      last_leg = leg;
    }
    expedition_frame(mx, mz, buttons);
    const Vec3 p = local();
    rec_.walk.emplace_back(p.x, p.z);
    // Adds up the steps of the displayed position on the ground plane, so height changes do not
    // count but any correction does.
    rec_.walked_m += std::hypot(p.x - last.x, p.z - last.z);
    last = p;
    // Every third frame gives 20 samples a second, enough for the drawn paths and for the path
    // lengths in the facts.
    if (f % 3 == 0) {
      const List entities = exp("entities").list();
      // The highest count seen in one sample, the player's own entity included; the loop below
      // leaves that one out of the tracks.
      entity_count_ = std::max(entity_count_, entities.size());
      for (const auto& en : entities) {
        if (en["id"].integer() == rec_.own_id) continue;
        const Vec3 q = en["pos"].vec3();
        rec_.others[en["id"].integer()].emplace_back(q.x, q.z);
        rec_.other_kinds[en["id"].integer()] = en["kind"].text();
      }
      // The first and the last sample are printed in full: with 480 frames the last one is 477,
      // where f + 3 reaches 480.
      if (f == 0 || f + 3 >= walk_frames) {
        out_ << "  " << fixed(now_s(), 2) << " s  entities():\n";
        for (const auto& en : entities) out_ << "    " << brief(en) << "\n";
      }
    }
    pacer_.end_frame();
    ++rec_.expedition_frames;
  }
  // Standing still until the server has every input, then asking it where the player is.
  for (std::size_t f = 0; f < std::size_t(0.5 * kFrameRate); ++f) {
    expedition_frame(0.0, 0.0, 0);
    pacer_.end_frame();
    ++rec_.expedition_frames;
  }
  // The question goes out as a chat line and the answer comes back as a chat event, so frames must
  // keep running for poll to deliver it.
  exp("send_chat", {"/konum"});
  const double asked = now_s();
  while (!position_reply_ && now_s() - asked < kAnswerBound) {
    expedition_frame(0.0, 0.0, 0);
    pacer_.end_frame();
    ++rec_.expedition_frames;
  }
  const Vec3 end = local();
  if (position_reply_) {
    double x = 0, y = 0, z = 0;
    // All three numbers are required; otherwise the error stays unset and the table shows "?". The
    // distance includes height: 3 cm off in x and 4 cm in z gives 5.00 cm.
    if (std::sscanf(position_reply_->c_str(), "konum %lf %lf %lf", &x, &y, &z) == 3) {
      rec_.prediction_error_cm = std::hypot(end.x - x, end.y - y, end.z - z) * 100.0;
      rec_.server_position = "(" + fixed(x, 2) + ", " + fixed(y, 2) + ", " + fixed(z, 2) + ")";
    }
  }
  out_ << "  walked " << fixed(rec_.walked_m, 1) << " m; local_position() = " << brief(Value(end)) << ", the server's "
       << (rec_.server_position.empty() ? std::string("(no answer)") : rec_.server_position) << "\n";
  const Value me = exp("me");
  out_ << "  me() = " << brief(me) << "\n";
  end_phase();

  begin_phase("expedition: voice");
  exp("voice_set_mode", {std::int64_t{0}});
  exp("voice_set_transmit", {true});
  const std::size_t voice_frames = static_cast<std::size_t>(durations_.voice * kFrameRate);
  // 48000 / 60 = 800 samples, the amount of sound one frame lasts. The same number is pushed and
  // pulled each frame.
  const std::size_t per_frame = static_cast<std::size_t>(kMicRate / kFrameRate);
  // Counts on across frames so that the tone has no breaks. A frame holds 440 × 800 / 48000 = 7.33
  // cycles, so starting from 0 each time would make the wave jump at every frame.
  std::size_t sample = 0;
  out_ << "  voice_sample_rate() = " << exp("voice_sample_rate").integer() << "; voice_set_transmit(true); speaker "
       << (speaker_ ? std::to_string(*speaker_) : std::string("none yet")) << "\n";
  for (std::size_t f = 0; f < voice_frames; ++f) {
    Frames mic(per_frame);
    for (auto& fr : mic) {
      const double s = 0.3 * std::sin(2.0 * std::numbers::pi * kMicTone * double(sample++) / kMicRate);
      fr = Vec2{s, s};
    }
    exp("voice_push_capture", {mic, kMicRate});
    expedition_frame(0.0, 0.0, 0);
    // The speaker may become known during this loop, since expedition_frame handles the event;
    // frames before that pull nothing and are not counted in `pulls`.
    if (speaker_) {
      const Frames heard = exp("voice_pull", {*speaker_, std::int64_t(per_frame)}).frames();
      ++rec_.pulls;
      // One sample above 0.001 in the first channel makes the pull count as voiced. Silence or an
      // empty result adds nothing.
      rec_.voiced_pulls += std::any_of(heard.begin(), heard.end(), [](const Vec2& p) { return std::abs(p.x) > 1e-3; });
      rec_.speaking_frames += exp("voice_is_speaking", {*speaker_}).boolean();
    }
    rec_.mic_level = std::max(rec_.mic_level, exp("voice_mic_level").number());
    pacer_.end_frame();
    ++rec_.expedition_frames;
  }
  out_ << "  voice_is_transmitting() = " << (exp("voice_is_transmitting").boolean() ? "true" : "false")
       << ", voice_mic_level() up to " << fixed(rec_.mic_level, 2) << "\n";
  for (const auto& s : exp("voice_speakers").take_list()) out_ << "  voice_speakers(): " << brief(s) << "\n";
  exp("voice_set_transmit", {false});
  rec_.rtt_ms = exp("rtt_ms").number();
  out_ << "  rtt_ms() = " << fixed(rec_.rtt_ms, 2) << ", server_tick() = " << fixed(exp("server_tick").number(), 1)
       << ", debug_info() = " << brief(exp("debug_info")) << "\n";
  end_phase();

  begin_phase("expedition: leave");
  exp("leave");
  // Later closed events are counted from here. Events arrive through poll, so the ten frames below
  // are needed to see whether any come after leaving, and how many.
  const std::size_t closed_before = closed_events_;
  for (int f = 0; f < 10; ++f) {
    expedition_frame(0.0, 0.0, 0);
    pacer_.end_frame();
    ++rec_.expedition_frames;
  }
  closed_after_leave_ = closed_events_ - closed_before;
  out_ << "  leave(); is_online() = " << (exp("is_online").boolean() ? "true" : "false") << ", "
       << closed_after_leave_ << " closed events in 10 frames, loaded_chunks() still " << exp("loaded_chunks").integer()
       << "\n";
  script_.free(exp_);
  exp_ = {};
  rec_.cached_after = cache_files(options_.cache_dir);
  end_phase();
  return position_reply_.has_value() && echoed_chat_;
}

// Each phase runs only if the one before it succeeded. The frees at the end cover phases that
// returned early; after a complete phase the handles are already empty.
bool Session::run() {
  bool ok = content_phase();
  ok = ok && hub_phase();
  ok = ok && expedition_phase();
  if (hub_) script_.free(hub_);
  if (exp_) script_.free(exp_);
  return ok;
}

// "?" marks a value the server did not report, which keeps it apart from a reported 0.
std::string served_value(const std::map<std::string, std::string>& served, const std::string& key) {
  auto it = served.find(key);
  return it == served.end() ? "?" : it->second;
}

// Sets the session's own measurements beside the counts the server printed, so it needs the result
// of finish(). It also works for a session that broke off, with zeros or "?" where nothing was
// gathered.
void Session::table(const std::map<std::string, std::string>& served, const std::string& picture_note) {
  // Values start in a column 30 characters after the name's start; a longer name is followed by a
  // single space.
  auto row = [&](const std::string& name, const std::string& value) {
    out_ << "  " << name << std::string(name.size() < 30 ? 30 - name.size() : 1, ' ') << value << "\n";
  };
  std::vector<double> mesh_ms;
  std::size_t meshed = 0;
  for (const auto& c : rec_.chunks) {
    // Chunks that never had their turn enter with 0 ms, which can happen when loading ran out of
    // time.
    mesh_ms.push_back(c.mesh_ms);
    meshed += c.meshed;
  }
  // Derived from the cache counts, not observed: 20 packages before and 49 after mean 29
  // downloaded, and of 49 chunks the other 20 came from the cache. Both subtractions are capped
  // with min, because these sizes are unsigned and a cache that shrank would otherwise wrap round
  // to a huge number.
  const std::size_t downloaded = rec_.cached_after - std::min(rec_.cached_after, rec_.cached_before);
  const std::size_t from_cache = rec_.chunks.size() - std::min(rec_.chunks.size(), downloaded);
  const auto& shares = pacer_.shares_ms();
  out_ << "\n== table\n";
  row("frames", std::to_string(pacer_.frames()) + " (hub " + std::to_string(rec_.hub_frames) + ", expedition " +
                    std::to_string(rec_.expedition_frames) + ")");
  row("inputs sent / acknowledged", "hub " + served_value(served, "hub input windows") + " / " +
                                        served_value(served, "hub inputs") + ", expedition " +
                                        served_value(served, "expedition input windows") + " / " +
                                        served_value(served, "expedition inputs") + " (as the servers counted)");
  row("snapshots", "hub " + served_value(served, "hub snapshots") + ", expedition " +
                       served_value(served, "expedition snapshots"));
  row("prediction corrections", std::to_string(rec_.corrections) + " visible jumps; at rest " +
                                    (rec_.prediction_error_cm ? fixed(*rec_.prediction_error_cm, 2) + " cm" : "?") +
                                    " from the server's position (snapshots carry whole centimetres)");
  row("chunks", std::to_string(rec_.chunks.size()) + " of " + std::to_string(rec_.chunks_total) + " loaded, " +
                    std::to_string(meshed) + " meshed, " + std::to_string(from_cache) + " from the cache, " +
                    std::to_string(downloaded) + " downloaded");
  row("time per mesh", "median " + fixed(median(mesh_ms), 2) + " ms, worst " + fixed(worst(mesh_ms), 2) + " ms");
  row("meshing per frame", std::to_string(rec_.chunks.size()) + " chunks over " + std::to_string(rec_.mesh_frames) +
                               " frames, at most " + std::to_string(rec_.most_meshed) + " in one (budget " +
                               fixed(std::chrono::duration<double, std::milli>(kMeshBudget).count(), 1) +
                               " ms of the library's share)");
  row("voice packets", "sent " + served_value(served, "voice in") + ", received " + served_value(served, "voice out") +
                           "; speaking in " + std::to_string(rec_.speaking_frames) + " of " +
                           std::to_string(rec_.pulls) + " frames");
  row("round trip", rec_.rtt_ms > 0.0 ? fixed(rec_.rtt_ms, 2) + " ms"
                                       : std::string("under 1 ms (the clock pings count whole milliseconds)"));
  row("library share of a frame", "median " + fixed(median(shares), 3) + " ms, worst " + fixed(worst(shares), 2) +
                                      " ms (of " + fixed(kFrameSeconds * 1000.0, 1) + " ms) in " + pacer_.worst_phase() +
                                      ", its longest call " + pacer_.worst_call() + ", its CPU time " +
                                      fixed(pacer_.worst_frame_cpu_ms(), 2) + " ms");
  // The worst CPU share is looked up on its own and may belong to another frame than the worst
  // elapsed share in the row above, which gives the CPU time of that same frame.
  const auto& cpu_shares = pacer_.cpu_shares_ms();
  row("  in the thread's CPU time", "median " + fixed(median(cpu_shares), 3) + " ms, worst " +
                                        fixed(worst(cpu_shares), 2) + " ms (without the time the system gave its core to others)");
  std::string phases;
  for (const auto& [name, s] : rec_.phases) phases += (phases.empty() ? "" : ", ") + name + " " + fixed(s, 2) + " s";
  row("phases", phases);
  row("picture", picture_note);
}

// Writes one "name value" line per fact, for reading by a program. Names contain no spaces, so the
// first space on a line ends the name. Flags are 1 or 0.
void Session::write_facts(const std::map<std::string, std::string>& served, bool completed, const std::string& picture) {
  Facts f;
  f.set("completed", completed ? 1 : 0);
  f.set("hub_welcome", hub_welcome_ ? 1 : 0);
  std::string names;
  for (const auto& n : hub_avatar_names_) names += (names.empty() ? "" : ",") + n;
  f.set("hub_avatar_names", names);
  f.set("hub_chat_echo", hub_chat_echo_ ? 1 : 0);
  f.set("hub_other_moved_m", hub_other_moved_);
  f.set("expedition_ticket", expedition_ticket_.empty() ? "-" : expedition_ticket_);
  f.set("expedition_welcome", expedition_welcome_ ? 1 : 0);
  f.set("chunks_total", rec_.chunks_total);
  f.set("chunks_loaded", rec_.chunks.size());
  std::size_t meshed = 0;
  bool nearest_first = true;
  for (std::size_t i = 0; i < rec_.chunks.size(); ++i) {
    meshed += rec_.chunks[i].meshed;
    // Arrival counts as nearest first while the ring does not fall from one chunk to the next: 0,
    // 1, 1, 2 passes and 0, 2, 1 does not.
    if (i > 0 && rec_.chunks[i].ring < rec_.chunks[i - 1].ring) nearest_first = false;
  }
  f.set("chunks_meshed", meshed);
  f.set("mesh_frames", rec_.mesh_frames);
  f.set("most_meshed_in_a_frame", rec_.most_meshed);
  f.set("nearest_first", nearest_first ? 1 : 0);
  f.set("cached_before", rec_.cached_before);
  f.set("cached_after", rec_.cached_after);
  f.set("walked_m", rec_.walked_m);
  // -1 stands for no answer from the server, as a distance cannot be negative.
  f.set("prediction_error_cm", rec_.prediction_error_cm ? *rec_.prediction_error_cm : -1.0);
  f.set("entities", entity_count_);
  std::size_t moving_others = 0;
  for (const auto& [id, track] : rec_.others) {
    // The path's length, not its ends: a walker pacing back and forth may end where it began.
    double path = 0.0;
    for (std::size_t i = 1; i < track.size(); ++i)
      path += std::hypot(track[i].first - track[i - 1].first, track[i].second - track[i - 1].second);
    // Half a metre of path is needed before an entity counts as moving, so slight shifts of one
    // standing still do not.
    moving_others += path > 0.5;
  }
  f.set("moving_entities", moving_others);
  f.set("chat_echo", echoed_chat_ ? 1 : 0);
  f.set("voice_speaker_events", voice_speaker_events_);
  f.set("voiced_pulls", rec_.voiced_pulls);
  f.set("speaking_frames", rec_.speaking_frames);
  f.set("closed_after_leave", closed_after_leave_);
  f.set("rtt_ms", rec_.rtt_ms);
  for (const auto& [k, v] : served) {
    std::string key = k;
    // The server's names have spaces, which would break the line format: "hub inputs" becomes
    // server_hub_inputs.
    std::replace(key.begin(), key.end(), ' ', '_');
    f.set("server_" + key, v);
  }
  f.set("picture", picture.empty() ? "-" : picture);
  std::ofstream file(options_.facts);
  for (const auto& [k, v] : f.lines) file << k << " " << v << "\n";
}

}  // namespace

// Returns 0 for a completed session and 1 otherwise. A picture that could not be written is noted
// in the table and does not change the result.
int run_session(const SessionOptions& options, std::ostream& out) {
  std::string why;
  // `why` is filled by whichever step fails and is shared by the server start, the script load and
  // the picture.
  auto server = ServerProcess::start(options.server, {}, 20s, &why);
  if (!server) {
    out << "session: " << why << "\n";
    return 1;
  }
  out << "== local server\n  hub " << server->value("hub") << ", expedition " << server->value("expedition")
      << ", chunks " << server->value("chunks") << ", pin " << server->value("pin").substr(0, 16) << "…\n";
  auto script = Script::load(options.extension, &why);
  if (!script) {
    out << "session: " << why << "\n";
    return 1;
  }
  std::error_code ec;
  // The error is ignored here: an existing directory is fine, and cache_files counts an unreadable
  // one as empty.
  std::filesystem::create_directories(options.cache_dir, ec);
  // Declared after the script and the server, so it is destroyed before them, as its references
  // and the meshes in its record require.
  Session session(*script, *server, options, out);
  const bool completed = session.run();
  // The server ends by itself once the expedition's client has gone.
  auto served = server->finish(10s);
  // Added to the server's own values so that it reaches the facts file with them. It is read after
  // finish(), which settles it, and is -1 if the server had to be stopped.
  served["exit status"] = std::to_string(server->exit_status());
  std::string picture_note = "none asked for";
  std::string picture_path;
  if (!options.picture.empty()) {
    std::vector<Track> tracks;
    tracks.push_back(Track{session.record().walk, {230, 40, 40}});
    for (const auto& [id, track] : session.record().others) {
      const auto kind = session.record().other_kinds.at(id);
      if (kind == "moth") tracks.push_back(Track{track, {250, 220, 60}});
      else tracks.push_back(Track{track, {60, 110, 230}});
    }
    PictureSize size;
    // On success `size` holds the picture's dimensions for the note. On failure picture_path stays
    // empty and the facts show "-".
    if (write_terrain_picture(options.picture, session.record().meshes, tracks, &size, &why)) {
      picture_path = options.picture.string();
      picture_note = picture_path + " (" + std::to_string(size.width) + " x " + std::to_string(size.height) + ")";
    } else {
      picture_note = "not written: " + why;
    }
  }
  session.table(served, picture_note);
  // Printed after the table, so that it includes errors from the whole session, whichever phase
  // caused them.
  for (const auto& e : script->errors()) out << "  engine error output: " << e << "\n";
  if (!options.facts.empty()) session.write_facts(served, completed, picture_path);
  out << (completed ? "\nsession complete\n" : "\nsession incomplete\n");
  return completed ? 0 : 1;
}

}  // namespace ves::session
