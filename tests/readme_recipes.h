#pragma once

#include <map>
#include <string>
#include <vector>

#include "child_process.h"

// The README's "```sh" blocks whose first line is "# recipe: <name>", by name.
std::map<std::string, std::string> readmeRecipes();

// A recipe run by bash with -euo pipefail in `folder`, with the programs of
// a plain Debian machine and the tool's (tabrisk, render-chunk) on the path,
// before them the folders in `firstOnPath`, and `environment` besides.
Outcome runScript(const std::string& script, const std::string& folder,
                  const std::vector<std::string>& environment = {}, const std::string& firstOnPath = "");
// The same with `environment` alone, nothing of the tool's on the path.
Outcome runScriptIn(const std::string& script, const std::string& folder, const std::vector<std::string>& environment);
