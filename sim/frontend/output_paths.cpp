/*
 * Refuses output files that would overwrite an input or cannot be written. check_outputs passes
 * each output option to check_output, and the first fault throws a StartError. Nothing is created
 * or changed, so the checks only help if they run before the outputs are opened.
 */
#include "sim/frontend/output_paths.h"

#include <unistd.h>

#include <filesystem>

#include "sim/frontend/card_setup.h"

namespace sim::frontend {

namespace {

namespace fs = std::filesystem;

// Where a path leads: its links followed, a last one that leads to no file yet too.
fs::path destination(const std::string &path) {
  std::error_code ec;
  fs::path at = fs::absolute(path, ec);
  // The limit ends a ring of links, which would otherwise be followed for ever.
  for (int hops = 0; hops < 40 && fs::is_symlink(at, ec); ++hops) {
    const fs::path target = fs::read_symlink(at, ec);
    if (ec) break;
    // A relative target counts from the link's own directory: /a/x leading to b.img gives
    // /a/b.img.
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  // Resolves the part of the path that exists and keeps the rest, so a file not yet made works
  // too.
  const fs::path canonical = fs::weakly_canonical(at, ec);
  return ec ? at.lexically_normal() : canonical;
}

void check_output(const std::optional<std::string> &path, const char *option, const Options &options) {
  if (!path) return;
  const std::string what = std::string(option) + " file " + *path;
  // With --no-card the card name is still filled in but unused, so it must not block an output.
  if (!options.no_card && same_file(*path, options.card))
    throw StartError(what + " is the card image: the output would overwrite the card");
  if (options.keys_file && same_file(*path, *options.keys_file)) throw StartError(what + " is the key script");
  if (options.chip_image && same_file(*path, *options.chip_image))
    throw StartError(what + " is the chip image: the output would overwrite it");
  const fs::path p(*path);
  if (fs::is_directory(p)) throw StartError(what + " is a directory");
  if (fs::exists(p)) {
    if (access(path->c_str(), W_OK) != 0) throw StartError("cannot write " + what);
    return;
  }
  // A bare name such as "out.png" has an empty parent, which stands for the current directory.
  const fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
  if (!fs::is_directory(dir) || access(dir.c_str(), W_OK) != 0) throw StartError("cannot write " + what);
}

}  // namespace

bool same_file(const std::string &a, const std::string &b) {
  std::error_code ec;
  // equivalent() recognises hard links but fails when a file is missing; comparing destinations
  // covers that case.
  return fs::equivalent(a, b, ec) || destination(a) == destination(b);
}

void check_outputs(const Options &options) {
  check_output(options.record_file, "--record", options);
  check_output(options.screen_file, "--screen", options);
  check_output(options.png_file, "--png", options);
  check_output(options.save_state_file, "--save-state", options);
  check_output(options.signal_file, "--signal", options);
  check_output(options.vcd_file, "--vcd", options);
  check_output(options.chip_report_file, "--chip-report", options);
}

}  // namespace sim::frontend
