// tavrik: the command-line client of Tavrik Server. Every command speaks to the running server's
// API on 127.0.0.1:48120; see `tavrik help`.

#include <iostream>
#include <thread>

#include "cli/commands.hpp"
#include "platform/desktop.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/terminal.hpp"

int main(int argc, char** argv) {
  namespace cli = tavrik::cli;
  namespace platform = tavrik::platform;
  platform::prepareConsole();
  cli::Io io{std::cout, std::cerr, std::cin};
  io.outTerminal = platform::isTerminal(1);
  io.errTerminal = platform::isTerminal(2);
  // Any value but the empty one switches colours off.
  io.noColor = !platform::environmentValue("NO_COLOR").empty();
  io.openURL = [](const std::string& url) { return platform::openFolder(url); };
  // The site's folder, with the stack's PHP and tools first on PATH and its php.ini in force.
  io.runShell = [](const cli::ShellRequest& req) {
    platform::ShellStart start;
    start.dir = req.siteDir;
    start.pathFirst = {req.phpDir, req.toolDir};
    start.env = {{"PHPRC", tavrik::platform::pathToUtf8(req.phpDir)}};
    start.greeting = "Tavrik Server shell for " + req.siteName + " in " +
                     tavrik::platform::pathToUtf8(req.siteDir) + " (exit to leave)";
    return platform::runInteractiveShell(start);
  };
  io.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  io.newApi = [] { return cli::NewHttpApi(); };
  auto api = cli::NewHttpApi();
  int code = cli::Run(platform::commandLineArguments(argc, argv), *api, io);
  std::cout.flush();
  return code;
}
