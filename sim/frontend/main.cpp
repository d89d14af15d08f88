// tvwriter: the text-editing computer on its simulated board, in this terminal (the
// default), in a window, or headless for scripts.
#include <iostream>
#include <string>
#include <vector>

#include "sim/frontend/card_setup.h"
#include "sim/frontend/headless/headless_run.h"
#include "sim/frontend/options.h"
#include "sim/frontend/terminal/terminal_front_end.h"
#include "sim/frontend/window/window_front_end.h"
#include "sim/kernel/types.h"

namespace {

// Each kind of failure has its own exit status, so a calling script can tell them apart; 0 means
// success.
constexpr int kUsageStatus = 2, kStartStatus = 1, kMachineFaultStatus = 3, kOutputStatus = 4;

}  // namespace

int main(int argc, char **argv) {
  using namespace sim::frontend;
  Options options;
  try {
    // Starts at argv + 1 to leave out the program name.
    options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError &e) {
    // Parsing has its own try block, so only a bad command line gets the hint about --help.
    std::cerr << "tvwriter: " << e.what() << "\nTry 'tvwriter --help' for the options.\n";
    return kUsageStatus;
  }
  if (options.help) {
    std::cout << help_text();
    return 0;
  }
  try {
    switch (options.front_end) {
      case FrontEnd::Terminal: return run_terminal(options);
      case FrontEnd::Window: return run_window(options);
      case FrontEnd::Headless: {
        // Faults thrown while the run is constructed reach the same handlers as those from run().
        HeadlessRun run(options);
        run.run();
        return 0;
      }
    }
  } catch (const OutputError &e) {
    // The specific handlers stand before std::exception, which would otherwise take those derived
    // from it and blur the status.
    std::cerr << "tvwriter: " << e.what() << "\n";
    return kOutputStatus;
  } catch (const sim::SimError &e) {
    std::cerr << "tvwriter: the simulated machine stopped: " << e.what() << "\n";
    return kMachineFaultStatus;
  } catch (const std::exception &e) {
    std::cerr << "tvwriter: " << e.what() << "\n";
    return kStartStatus;
  }
  // Reached only if front_end holds none of the listed values.
  return 0;
}
