#include "tools/songreport/renders.h"

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <map>

#include "tools/songtool/tool_guard.h"

extern char** environ;

namespace {

pid_t start(const std::string& brrender, const RenderJob& job, int& ticket) {
  std::vector<std::string> words = {brrender};
  words.insert(words.end(), job.arguments.begin(), job.arguments.end());
  words.insert(words.end(), {"--force", "-o", job.output});
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // Signals stay held from the start until the child is registered, so a signal that
  // ends songreport ends every child it started; the child itself takes them at once.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  SignalsHeld held;
  int failed = posix_spawn(&pid, brrender.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return -1;
  ticket = endOnSignal(pid);
  return pid;
}

}  // namespace

bool runRenders(const std::string& brrender, const std::vector<RenderJob>& jobs,
                unsigned parallel, std::string& problem) {
  std::map<pid_t, std::pair<size_t, int>> running;  // the job and the signal ticket
  size_t next = 0;
  bool ok = true;
  while (next < jobs.size() || !running.empty()) {
    while (ok && next < jobs.size() && running.size() < parallel) {
      int ticket = -1;
      pid_t pid = start(brrender, jobs[next], ticket);
      if (pid < 0) {
        problem = "cannot run " + brrender;
        ok = false;
        break;
      }
      running[pid] = {next++, ticket};
    }
    if (!ok) next = jobs.size();  // let the started renders end, start no more
    if (running.empty()) break;
    int status = 0;
    pid_t done = waitpid(-1, &status, 0);
    if (done < 0) break;
    auto job = running.find(done);
    if (job == running.end()) continue;
    if (ok && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
      problem = "brrender failed on the render for " + jobs[job->second.first].output;
      ok = false;
    }
    forgetOnSignal(job->second.second);
    running.erase(job);
  }
  return ok;
}
