/*
 * Runs a program with its standard output on a pipe and turns that output into name and value
 * pairs. Lines up to "ready" become the announced values; finish collects the later ones until the
 * output ends or time runs out. Both read through one buffered line reader, and the child is ended
 * and reaped in stop, which the destructor also calls.
 */
#include "server_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace ves::session {
namespace {

using Clock = std::chrono::steady_clock;

// Cuts at the first separator, so "a: b: c" gives "a" and "b: c".
bool split(const std::string& line, std::string& name, std::string& value) {
  const auto colon = line.find(": ");
  if (colon == std::string::npos) return false;
  name = line.substr(0, colon);
  value = line.substr(colon + 2);
  return true;
}

}  // namespace

std::optional<ServerProcess> ServerProcess::start(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args,
                                                  std::chrono::milliseconds bound, std::string* why) {
  int fds[2];
  // Close-on-exec keeps the raw pipe ends out of the child; the copy that dup2 puts on descriptor
  // 1 does not carry the flag and stays open.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *why = std::string("pipe: ") + std::strerror(errno);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into argv_text, which must stay unchanged until the spawn has returned.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rv = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, the reader would not see the end of the output.
  close(fds[1]);
  if (rv != 0) {
    close(fds[0]);
    *why = program.string() + ": " + std::strerror(rv);
    return std::nullopt;
  }
  // From here p owns the child and the pipe, so leaving without "ready" stops the program through
  // the destructor.
  ServerProcess p(pid, fds[0]);
  const auto deadline = Clock::now() + bound;
  while (auto line = p.read_line(deadline)) {
    if (*line == "ready") return p;
    std::string name, value;
    if (split(*line, name, value)) p.announced_[name] = value;
  }
  *why = "the local server did not get ready";
  return std::nullopt;
}

ServerProcess::ServerProcess(ServerProcess&& o) noexcept
    : pid_(o.pid_), fd_(o.fd_), exit_status_(o.exit_status_), pending_(std::move(o.pending_)), announced_(std::move(o.announced_)) {
  // The emptied source has nothing left to stop when it is destroyed; otherwise it would end the
  // child that the new object now owns.
  o.pid_ = -1;
  o.fd_ = -1;
}

ServerProcess::~ServerProcess() { stop(); }

std::string ServerProcess::value(const std::string& name) const {
  auto it = announced_.find(name);
  return it == announced_.end() ? std::string() : it->second;
}

std::optional<std::string> ServerProcess::read_line(Clock::time_point deadline) {
  for (;;) {
    // One read may bring several lines, so buffered text is served before the pipe is touched
    // again.
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    if (fd_ < 0) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd pfd{fd_, POLLIN, 0};
    const int n = ::poll(&pfd, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    char buf[4096];
    const ssize_t got = ::read(fd_, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    // At the end of the output a last line without a newline is still delivered; the next call
    // then finds the descriptor closed and returns none.
    if (got <= 0) {
      close(fd_);
      fd_ = -1;
      if (pending_.empty()) return std::nullopt;
      std::string line = std::move(pending_);
      pending_.clear();
      return line;
    }
    pending_.append(buf, static_cast<std::size_t>(got));
  }
}

std::map<std::string, std::string> ServerProcess::finish(std::chrono::milliseconds bound) {
  std::map<std::string, std::string> out;
  const auto deadline = Clock::now() + bound;
  while (auto line = read_line(deadline)) {
    std::string name, value;
    if (split(*line, name, value)) out[name] = value;
  }
  stop();
  return out;
}

// Can be called repeatedly, since both members are reset. Closing the pipe first keeps a child
// that is still writing from blocking on a full one.
void ServerProcess::stop() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (pid_ <= 0) return;
  // Waits up to `bound` for the program to end; false while it is still running.
  auto reap = [this](std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    for (;;) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // A death by signal leaves the status at -1.
        if (WIFEXITED(status)) exit_status_ = WEXITSTATUS(status);
        return true;
      }
      // A waitpid error counts as ended, because there is no child left to wait for.
      if (r < 0 || Clock::now() >= deadline) return r < 0;
      usleep(10'000);
    }
  };
  // A program that closed its output is usually ending already; one past its bound is asked
  // to end, then made to.
  if (!reap(std::chrono::seconds(2))) {
    kill(pid_, SIGTERM);
    if (!reap(std::chrono::seconds(2))) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  pid_ = -1;
}

}  // namespace ves::session
