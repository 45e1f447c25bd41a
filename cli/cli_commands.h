#pragma once

#include "cli_options.h"

#include <atomic>

// The four commands; each returns the program's exit status. `interrupted` is raised by Ctrl-C.
int run_plan(const CliRequest &request, const std::atomic<bool> &interrupted);
int run_split(const CliRequest &request, std::atomic<bool> &interrupted);
int run_detect(const CliRequest &request, const std::atomic<bool> &interrupted);
int run_verify(const CliRequest &request, const std::atomic<bool> &interrupted);
