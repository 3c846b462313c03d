#include <CLI/CLI.hpp>
#include <gtest/gtest.h>
#include "refhost/host.h"
