#include "farm/slurm.h"

#include <sstream>

#include "farm/listing.h"
#include "farm/programs.h"

namespace farm {

namespace {

// For a script of sh's: the text as one word, whatever it holds.
std::string quotedForSh(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// For sbatch's --output, where % begins a replacement: the path as it is.
std::string outputPath(const std::filesystem::path& path) {
  std::string escaped;
  for (const char c : path.string()) escaped += c == '%' ? std::string("%%") : std::string(1, c);
  return escaped;
}

// What sbatch said it made, or why it made nothing.
std::string submitted(const Ran& ran, std::string* id) {
  if (ran.status != 0) return "sbatch failed (status " + std::to_string(ran.status) + "): " + ran.err;
  // --parsable: the id, then ";cluster" where there are several.
  *id = ran.out.substr(0, ran.out.find_first_of(";\n"));
  if (id->empty()) return "sbatch said no job id";
  return "";
}

// A job of the shot's whose script runs `tabrisk-farm <verb>` on it, in its
// folder, with what it says in `log` (for sbatch: %a its task).
Ran submit(const Shot& shot, const std::vector<std::string>& options, const std::string& verb,
           const std::string& log) {
  std::vector<std::string> argv{"sbatch", "--parsable", "--chdir=" + shot.folder.string(), "--output=" + log,
                                "--open-mode=append"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), shot.sbatch.begin(), shot.sbatch.end());
  const std::string script = "#!/bin/sh\nexec " + quotedForSh(besideThisProgram("tabrisk-farm")) + " " + verb +
                             " " + quotedForSh((shot.folder / shot.file.filename()).string()) + "\n";
  return run(argv, script);
}

QueuedJob queuedJob(const std::string& line) {
  std::istringstream fields(line);
  QueuedJob job;
  fields >> job.id >> job.state >> job.reason;
  const std::size_t underscore = job.id.find('_');
  if (underscore != std::string::npos) {
    try {
      job.task = std::stoi(job.id.substr(underscore + 1));
    } catch (const std::exception&) {
      job.task = -1;
    }
  }
  return job;
}

}  // namespace

std::string tasksName(const Shot& shot) { return "render-" + shot.name; }
std::string joinName(const Shot& shot) { return "join-" + shot.name; }

std::filesystem::path logOf(const Shot& shot, int task) {
  return shot.folder / (shot.name + "-" + std::to_string(task) + ".log");
}

std::string readQueue(const Shot& shot, Queue* queue) {
  *queue = Queue{};
  for (const bool tasks : {true, false}) {
    // One line a task, an array's pending ones too.
    const Ran ran = run({"squeue", "-h", "-r", "--name=" + (tasks ? tasksName(shot) : joinName(shot)), "-o", "%i %T %r"});
    if (ran.status != 0) return "squeue failed (status " + std::to_string(ran.status) + "): " + ran.err;
    std::istringstream lines(ran.out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) (tasks ? queue->tasks : queue->joins).push_back(queuedJob(line));
    }
  }
  return "";
}

std::string submitTasks(const Shot& shot, const std::vector<int>& tasks, std::string* id) {
  std::string list;
  for (const int task : tasks) appendTo(list, ",", std::to_string(task));
  const std::string name = "--job-name=" + tasksName(shot), array = "--array=" + list;
  return submitted(submit(shot, {name, array}, "task",
                          outputPath(shot.folder / shot.name) + "-%a.log"),
                   id);
}

std::string submitJoin(const Shot& shot, const std::string& after, std::string* id) {
  std::vector<std::string> options{"--job-name=" + joinName(shot)};
  if (!after.empty()) options.push_back("--dependency=afterok:" + after);
  return submitted(submit(shot, options, "join", outputPath(shot.folder / (shot.name + "-join.log"))), id);
}

std::string makeWaitFor(const std::string& join, const std::string& after) {
  std::string dependency = "Dependency=";
  if (!after.empty()) dependency += "afterok:" + after;
  const Ran ran = run({"scontrol", "update", "JobId=" + join, dependency});
  if (ran.status != 0) return "scontrol failed (status " + std::to_string(ran.status) + "): " + ran.err;
  return "";
}

}  // namespace farm
