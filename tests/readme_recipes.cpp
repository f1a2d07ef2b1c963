/*
 * Cuts the README's marked shell blocks out by name and runs a script under bash in a chosen
 * folder. runScript builds an environment, then hands over to runScriptIn.
 */
#include "readme_recipes.h"

#include <filesystem>

#include "binary_runs.h"
#include "build_settings.h"

std::map<std::string, std::string> readmeRecipes() {
  const std::string readme = readFile(TABRISK_SOURCE_DIR "/README.md");
  const std::string opening = "```sh\n# recipe: ";
  std::map<std::string, std::string> recipes;
  for (std::size_t at = readme.find(opening); at != std::string::npos; at = readme.find(opening, at)) {
    const std::size_t name = at + opening.size(), body = readme.find('\n', name) + 1;
    const std::size_t end = readme.find("```", body);
    // A block headed "# recipe: check" gets the key "check" and the text from the next line on; a
    // repeated name keeps the later block.
    recipes[readme.substr(name, body - 1 - name)] = readme.substr(body, end - body);
    at = end;
  }
  return recipes;
}

Outcome runScript(const std::string& script, const std::string& folder, const std::vector<std::string>& environment,
                  const std::string& firstOnPath) {
  const std::string tools = std::filesystem::path(tabriskBinary()).parent_path().string();
  // An empty firstOnPath adds no colon, since an empty PATH entry means the current folder.
  std::vector<std::string> all = {"PATH=" + (firstOnPath.empty() ? "" : firstOnPath + ":") + tools + ":/usr/bin:/bin",
                                  "HOME=" + folder, "LC_ALL=C.UTF-8"};
  all.insert(all.end(), environment.begin(), environment.end());
  return runScriptIn(script, folder, all);
}

Outcome runScriptIn(const std::string& script, const std::string& folder, const std::vector<std::string>& environment) {
  RunOptions options;
  options.environment = &environment;
  options.timeoutSeconds = 120;
  // Under -e a failed cd ends the run before the script's first line.
  return runProgram({"/bin/bash", "-euo", "pipefail", "-c", "cd '" + folder + "'\n" + script}, options);
}
