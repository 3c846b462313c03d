#!/bin/sh
# Runs a program with a file on standard input through a pipe, as from
# another program: through_pipe.sh FILE PROGRAM ARGUMENTS...
file=$1
shift
cat "$file" | "$@"
