/*
 * Runs a host program with its standard output and standard error each sent into a pipe, reads
 * both pipes to their end, then waits for the child and records how it ended. Pipe owns the two
 * descriptors of one pipe and closes them when it is destroyed. RunHostProgram opens two pipes,
 * has posix_spawn dup2 their write ends onto descriptors 1 and 2, closes its own write ends and
 * hands the read ends to Drain. DescribeFailure turns a finished ProcessResult into one line for
 * an error message.
 */
#include "tools/nxo/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace nxo::tool {

namespace {

class Pipe {
 public:
  Pipe() = default;
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  // O_CLOEXEC closes both ends in the child at exec, so the child keeps only the copies that dup2
  // puts on descriptors 1 and 2, and each pipe reaches end of file once the child exits.
  bool Open() { return pipe2(ends_, O_CLOEXEC) == 0; }
  int read_end() const { return ends_[0]; }
  int write_end() const { return ends_[1]; }
  void CloseRead() { Close(ends_[0]); }
  void CloseWrite() { Close(ends_[1]); }

 private:
  static void Close(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  // -1 marks an end that is already closed or was never opened; Close skips it, so closing twice
  // or destroying an unopened Pipe does nothing.
  int ends_[2] = {-1, -1};
};

// Reads both pipes to their ends, side by side, so that neither child
// stream fills up while the other is read.
void Drain(Pipe& out, Pipe& err, ProcessResult& result) {
  pollfd fds[2] = {{out.read_end(), POLLIN, 0}, {err.read_end(), POLLIN, 0}};
  std::string* sinks[2] = {&result.output, &result.errors};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    // With a timeout of -1, poll waits until a stream has data or is closed; EINTR retries, and
    // any other failure returns with what was collected so far.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // A retired stream has fd -1, which poll ignores as well, so its revents stays 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

Status RunHostProgram(const std::vector<std::string>& argv, ProcessResult& result) {
  result = ProcessResult();
  Pipe out, err;
  if (!out.Open() || !err.Open()) return Status::Error(std::string("cannot make a pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.write_end(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write_end(), 2);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return Status::Error("cannot run " + Quoted(argv[0]) + ": " + std::strerror(spawned));
  // The parent's write ends must be closed before draining, or the pipes never reach end of file
  // and Drain waits forever.
  out.CloseWrite();
  err.CloseWrite();
  // Draining comes before waitpid: a child that fills a pipe blocks until the pipe is read, and
  // would never exit.
  Drain(out, err, result);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal gets -1, which DescribeFailure reports as killed.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return Status::Ok();
}

std::string DescribeFailure(const std::string& name, const ProcessResult& result) {
  // Standard error is preferred, and standard output is used when it is empty; e.g. errors "bad
  // module\r\nmore" with exit code 1 gives "NAME failed (exit 1): bad module".
  const std::string& said = result.errors.empty() ? result.output : result.errors;
  std::string first_line = said.substr(0, said.find('\n'));
  while (!first_line.empty() && (first_line.back() == '\r' || first_line.back() == ' ')) first_line.pop_back();
  std::string text = name + " failed (" +
                     (result.exit_code < 0 ? std::string("killed") : "exit " + std::to_string(result.exit_code)) + ")";
  return first_line.empty() ? text : text + ": " + first_line;
}

}  // namespace nxo::tool
