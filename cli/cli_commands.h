#pragma once

#include "cli_options.h"

#include "stop_request.h"

#include <atomic>

// The four commands; each returns the program's exit status. Ctrl-C raises `stop`.
int run_plan(const CliRequest &request, const StopRequest &stop);
int run_split(const CliRequest &request, StopRequest &stop);
int run_detect(const CliRequest &request, const StopRequest &stop);
int run_verify(const CliRequest &request, const StopRequest &stop);
