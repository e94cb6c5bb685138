// Processor time and sleeps of the threads of a running process, from /proc: what the
// listen measurements read, of a child (the listen row) or of the process itself (the
// soak).
#pragma once
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace task_times {

struct Task {
  long tid = 0;
  std::string name;        // the thread's name (comm)
  double cpuSeconds = 0;   // processor time so far
  uint64_t sleeps = 0;     // voluntary context switches: each is a wait that blocked
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Run time in nanoseconds from schedstat where the kernel keeps it; otherwise utime and
// stime of stat, in clock ticks.
inline double cpuSecondsOf(const std::string& task) {
  std::string schedstat = readFile(task + "/schedstat");
  if (!schedstat.empty()) return std::stod(schedstat) * 1e-9;
  std::string stat = readFile(task + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0.0;
  // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
  std::vector<std::string> fields;
  size_t at = close + 2;
  while (at < stat.size()) {
    size_t space = stat.find(' ', at);
    fields.push_back(stat.substr(at, space - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  if (fields.size() < 13) return 0.0;
  return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline uint64_t sleepsOf(const std::string& task) {
  std::string status = readFile(task + "/status");
  const std::string key = "voluntary_ctxt_switches:";
  size_t at = status.find("\n" + key);
  if (at == std::string::npos) return 0;
  return std::stoull(status.substr(at + 1 + key.size()));
}

// Every thread of process `pid` ("self" for this one).
inline std::vector<Task> tasksOf(const std::string& pid) {
  std::vector<Task> tasks;
  const std::string root = "/proc/" + pid + "/task";
  DIR* dir = opendir(root.c_str());
  if (!dir) return tasks;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = root + "/" + entry->d_name;
    Task t;
    t.tid = std::atol(entry->d_name);
    t.name = readFile(task + "/comm");
    while (!t.name.empty() && t.name.back() == '\n') t.name.pop_back();
    t.cpuSeconds = cpuSecondsOf(task);
    t.sleeps = sleepsOf(task);
    tasks.push_back(t);
  }
  closedir(dir);
  return tasks;
}

// What one thread did between two readings; a thread missing from `before` counts from 0.
inline Task difference(const Task& after, const std::vector<Task>& before) {
  Task d = after;
  for (const Task& b : before) {
    if (b.tid != after.tid) continue;
    d.cpuSeconds -= b.cpuSeconds;
    d.sleeps -= b.sleeps;
  }
  return d;
}

}  // namespace task_times
