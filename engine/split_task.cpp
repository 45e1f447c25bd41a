#include "split_task.h"
