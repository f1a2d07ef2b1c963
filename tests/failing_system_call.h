#pragma once

// Makes every later call of one system call in this process, and in what it
// runs, fail with `error` instead of doing anything (a seccomp filter, which
// no exec lifts). For a forked child before it runs the tool, so that the
// tool meets the failure as it would from the kernel. False when the kernel
// refuses the filter.
bool failSystemCall(long number, int error);
