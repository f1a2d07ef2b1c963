#pragma once

#include <string>
#include <vector>

#include "farm/shot.h"

namespace farm {

// What the farm asks of Slurm, the scheduler its shots run on: sbatch,
// squeue and scontrol, each by its arguments alone, never through a shell.
// A job's id is Slurm's ("12"; a task of an array "12_3").

// A job of the shot's queued or running: a task of its array, or its join.
struct QueuedJob {
  std::string id;
  std::string state;   // RUNNING, PENDING, ...
  std::string reason;  // why it waits (DependencyNeverSatisfied, ...)
  int task = -1;       // its range, for a task of the array
};
struct Queue {
  std::vector<QueuedJob> tasks;
  std::vector<QueuedJob> joins;
};
// Why the queue cannot be read, if it cannot.
std::string readQueue(const Shot& shot, Queue* queue);

// The shot's array of `tasks` (each running `tabrisk-farm task`), or its
// join once `after` has ended well (none: at once): the job's id, or why
// not.
std::string submitTasks(const Shot& shot, const std::vector<int>& tasks, std::string* id);
std::string submitJoin(const Shot& shot, const std::string& after, std::string* id);
// The waiting join waits for `after` instead (none: for nothing).
std::string makeWaitFor(const std::string& join, const std::string& after);

// The job names of a shot's tasks and join.
std::string tasksName(const Shot& shot);
std::string joinName(const Shot& shot);
// Where each task's runs write what they say, one after the other.
std::filesystem::path logOf(const Shot& shot, int task);

}  // namespace farm
