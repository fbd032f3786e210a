// The main job shortened: one session through the engine host against the local server, then a
// second on the same chunk cache. Checks what the session reports it saw, not how it prints it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// What one run leaves behind: the exit status, the facts it wrote and its combined output. The
// status starts at -1, so a default-made run never looks like a success.
struct SessionRun final {
  int status = -1;
  std::map<std::string, std::string> facts{};
  std::string transcript{};

  // Looks up without inserting. An absent name gives text that no expectation here equals, so the
  // failure message shows which fact was absent.
  std::string fact(const std::string& name) const {
    auto it = facts.find(name);
    return it == facts.end() ? std::string("<missing>") : it->second;
  }
  // The whole value must parse: "0.7" gives 0.7, while "0.7 m" or an absent fact gives -1e300.
  // That fails every lower bound but would pass an upper bound on its own.
  double number(const std::string& name) const {
    const std::string v = fact(name);
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    return end != v.c_str() && *end == '\0' ? d : -1e300;
  }
};

// Binary mode keeps the picture's bytes as they are. A file that can't be opened reads as an empty
// string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the host to its end and collects its files. Facts and transcript are named per run, but the
// cache directory is the same for every run in `dir`, which is what lets a later run find the
// earlier one's chunks.
SessionRun run_session(const fs::path& dir, const std::string& name, bool picture) {
  const fs::path facts = dir / (name + ".facts"), transcript = dir / (name + ".txt");
  std::string command = std::string("'") + VES_HOST_PROGRAM + "' --session --short --server '" + VES_SERVER_PROGRAM +
                        "' --cache '" + (dir / "cache").string() + "' --facts '" + facts.string() + "'";
  if (picture) command += " --picture '" + (dir / "terrain.png").string() + "'";
  // The order matters: stdout goes to the file first, then stderr joins it. Reversed, stderr would
  // stay on the test's own output.
  command += " > '" + transcript.string() + "' 2>&1";
  SessionRun r;
  r.status = std::system(command.c_str());
  r.transcript = read_text(transcript);
  std::ifstream in(facts);
  std::string line;
  while (std::getline(in, line)) {
    // Only the first space splits, so values may hold spaces: "server_ended sessions over" becomes
    // "server_ended" and "sessions over". Lines without a space are skipped, and a repeated name
    // keeps its last value.
    const auto space = line.find(' ');
    if (space != std::string::npos) r.facts[line.substr(0, space)] = line.substr(space + 1);
  }
  return r;
}

// A session directory under the system's temporary directory, removed at the end.
struct TempDir final {
  fs::path path{};
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "ves-session-XXXXXX").string();
    // mkdtemp rewrites the X's in place, hence the mutable string. On failure `path` stays empty,
    // which the test asserts on and the destructor checks.
    if (mkdtemp(templ.data()) != nullptr) path = templ;
  }
  ~TempDir() {
    // The error_code overload reports a failed removal without throwing, as an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

void every_phase_ran_and_the_server_ended_by_itself(const SessionRun& first, const SessionRun& second) {
  for (const SessionRun* r : {&first, &second}) {
    EXPECT_EQ(r->status, 0) << r->transcript;
    EXPECT_EQ(r->fact("completed"), "1");
    EXPECT_EQ(r->fact("server_ended"), "sessions over");
    EXPECT_EQ(r->fact("server_exit_status"), "0");
    // Expected to be 1 in both runs, so the server's counts start anew with each run.
    EXPECT_EQ(r->fact("server_hub_sessions"), "1");
    EXPECT_EQ(r->fact("server_expedition_sessions"), "1");
    EXPECT_EQ(r->fact("server_connections_held"), "0") << "a finished session is let go";
    // Nothing the library wrote to the engine's error output.
    EXPECT_EQ(r->transcript.find("engine error output"), std::string::npos) << r->transcript;
  }
}

void the_hub_welcomes_shows_both_avatars_echoes_chat_and_hands_out_the_ticket(const SessionRun& r) {
  EXPECT_EQ(r.fact("hub_welcome"), "1");
  EXPECT_EQ(r.fact("hub_avatar_names"), "Ayla,Gezgin");
  EXPECT_EQ(r.fact("hub_chat_echo"), "1");
  EXPECT_GT(r.number("hub_other_moved_m"), 0.5) << "the second avatar walks";
  EXPECT_TRUE(r.fact("expedition_ticket").starts_with("sefer-"));
  EXPECT_GT(r.number("server_hub_inputs"), 0);
  EXPECT_GT(r.number("server_hub_snapshots"), 0);
}

// Holds only for a run that starts on an empty cache: nothing cached before, and one server
// request for each of the 25 chunks.
void every_chunk_arrives_nearest_first_and_is_meshed(const SessionRun& r) {
  EXPECT_EQ(r.fact("expedition_welcome"), "1");
  EXPECT_EQ(r.fact("chunks_total"), "25");
  EXPECT_EQ(r.fact("chunks_loaded"), "25");
  EXPECT_EQ(r.fact("chunks_meshed"), "25");
  EXPECT_EQ(r.fact("nearest_first"), "1");
  EXPECT_EQ(r.fact("cached_before"), "0");
  EXPECT_EQ(r.fact("cached_after"), "25");
  EXPECT_EQ(r.fact("server_chunk_requests"), "25");
}

// Zero requests alone could also mean that nothing was loaded, so the loaded and meshed counts are
// checked beside it.
void a_second_run_reads_every_chunk_from_the_cache(const SessionRun& r) {
  EXPECT_EQ(r.fact("cached_before"), "25");
  EXPECT_EQ(r.fact("chunks_loaded"), "25");
  EXPECT_EQ(r.fact("chunks_meshed"), "25");
  EXPECT_EQ(r.fact("server_chunk_requests"), "0");
}

void the_walk_is_predicted_onto_the_servers_position_among_moving_entities(const SessionRun& r) {
  EXPECT_GT(r.number("walked_m"), 5.0);
  // At rest the prediction is the server's position up to the snapshots' whole centimetres.
  EXPECT_GE(r.number("prediction_error_cm"), 0.0);
  EXPECT_LT(r.number("prediction_error_cm"), 1.0);
  EXPECT_EQ(r.fact("entities"), "3") << "the player, the crew mate and the moth";
  EXPECT_EQ(r.fact("moving_entities"), "2");
  EXPECT_EQ(r.fact("chat_echo"), "1");
  EXPECT_GT(r.number("server_expedition_inputs"), 0);
  EXPECT_GT(r.number("server_expedition_snapshots"), 0);
}

void voice_travels_both_ways_and_leaving_closes_quietly(const SessionRun& r) {
  EXPECT_GT(r.number("server_voice_in"), 0) << "the tone the player pushed";
  EXPECT_GT(r.number("server_voice_out"), 0);
  EXPECT_EQ(r.fact("voice_speaker_events"), "1");
  EXPECT_GT(r.number("voiced_pulls"), 0);
  EXPECT_GT(r.number("speaking_frames"), 0);
  EXPECT_EQ(r.fact("closed_after_leave"), "0");
}

void the_terrain_picture_is_a_png_and_its_path_is_printed(const fs::path& dir, const SessionRun& first,
                                                          const SessionRun& second) {
  const fs::path png = dir / "terrain.png";
  EXPECT_EQ(first.fact("picture"), png.string());
  EXPECT_NE(first.transcript.find(png.string()), std::string::npos);
  const std::string bytes = read_text(png);
  // Stops this helper before the signature check if the picture is absent or tiny. The calling
  // test carries on.
  ASSERT_GT(bytes.size(), 1000u);
  // The eight-byte PNG signature. The hex escape ends before the P, which is not a hex digit.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(second.fact("picture"), "-");
}

// Two sessions are the expensive part, so one test runs them and checks every aspect.
TEST(Session, AShortSessionTwiceOnOneCache) {
  // Declared before the runs so that the directory outlives every check that reads from it.
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  // The order is fixed: this run fills the cache that the second must find full, and it alone asks
  // for the picture.
  const SessionRun first = run_session(dir.path, "first", true);
  const SessionRun second = run_session(dir.path, "second", false);
  every_phase_ran_and_the_server_ended_by_itself(first, second);
  {
    // Adds the aspect's name to any failure inside the helper, until the block closes.
    SCOPED_TRACE("hub");
    the_hub_welcomes_shows_both_avatars_echoes_chat_and_hands_out_the_ticket(first);
  }
  {
    SCOPED_TRACE("terrain");
    every_chunk_arrives_nearest_first_and_is_meshed(first);
  }
  {
    SCOPED_TRACE("cache");
    a_second_run_reads_every_chunk_from_the_cache(second);
  }
  {
    SCOPED_TRACE("walk");
    the_walk_is_predicted_onto_the_servers_position_among_moving_entities(first);
  }
  {
    SCOPED_TRACE("voice");
    voice_travels_both_ways_and_leaving_closes_quietly(first);
  }
  {
    SCOPED_TRACE("picture");
    the_terrain_picture_is_a_png_and_its_path_is_printed(dir.path, first, second);
  }
}

}  // namespace
