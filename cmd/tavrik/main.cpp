// tavrik: the command-line client of Tavrik Server. Every command speaks to the running server's
// API on 127.0.0.1:48120; see `tavrik help`.

#include <iostream>
#include <thread>

#include "cli/commands.hpp"
#include "platform/desktop.hpp"
#include "platform/environment.hpp"
#include "terminal.hpp"

int main(int argc, char** argv) {
  namespace cli = tavrik::cli;
  tavrik::terminal::prepareConsole();
  cli::Io io{std::cout, std::cerr, std::cin};
  io.outTerminal = tavrik::terminal::isTerminal(1);
  io.errTerminal = tavrik::terminal::isTerminal(2);
  // Any value but the empty one switches colours off.
  io.noColor = !tavrik::platform::environmentValue("NO_COLOR").empty();
  io.openURL = [](const std::string& url) { return tavrik::platform::openFolder(url); };
  io.runShell = tavrik::terminal::runShell;
  io.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  io.newApi = [] { return cli::NewHttpApi(); };
  auto api = cli::NewHttpApi();
  int code = cli::Run(tavrik::terminal::arguments(argc, argv), *api, io);
  std::cout.flush();
  return code;
}
