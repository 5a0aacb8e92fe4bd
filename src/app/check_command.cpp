/*
 * Runs the folder check, prints its findings and makes them the exit status.
 */
#include "app/check_command.h"

#include <cstdio>

#include "check/findings.h"
#include "check/folder_check.h"

int CheckFolderCommand() {
  Findings findings(stdout);
  CheckFolder(&findings);
  findings.PrintSummary();
  return findings.Total() > 0 ? 1 : 0;
}
