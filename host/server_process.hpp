#pragma once
// The local server as a child process: started with its output on a pipe, read line by line
// with a time bound, and waited for (or stopped) at the end.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ves::session {

class ServerProcess final {
 public:
  // Starts `program` with `args` and reads its "name: value" lines up to "ready"; none when it
  // cannot be started or is not ready within `bound` (the text says why).
  static std::optional<ServerProcess> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                                            std::chrono::milliseconds bound, std::string* why);
  ServerProcess(ServerProcess&& o) noexcept;
  ServerProcess& operator=(ServerProcess&&) = delete;
  ~ServerProcess();

  // A value announced before "ready" ("" when absent).
  std::string value(const std::string& name) const;
  // Reads the rest of the output until the program ends by itself or `bound` passes (then it
  // is stopped); the "name: value" lines that came after "ready".
  std::map<std::string, std::string> finish(std::chrono::milliseconds bound);
  // After finish: the program's exit status, or -1 when it had to be stopped or died by a
  // signal.
  int exit_status() const { return exit_status_; }
  // The running program's process id (for reading its use of the system's resources).
  int pid() const { return pid_; }

 private:
  ServerProcess(int pid, int fd) : pid_(pid), fd_(fd) {}
  // One line, or none at the end of the output or when `deadline` passes.
  std::optional<std::string> read_line(std::chrono::steady_clock::time_point deadline);
  void stop();

  int pid_ = -1;
  int fd_ = -1;
  int exit_status_ = -1;
  std::string pending_{};
  std::map<std::string, std::string> announced_{};
};

}  // namespace ves::session
