#include "end_to_end.hpp"

#include <cctype>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "fixtures.hpp"

namespace orvex::testing {

namespace fs = std::filesystem;

void EndToEndTest::SetUp() { before_ = viewer_temp_dirs(); }

void EndToEndTest::TearDown() { expect_no_viewer_folder(); }

std::vector<std::string> EndToEndTest::env(const std::vector<std::string>& extra) {
  // No pager on a terminal: a run there is read back whole (the pager has checks of its own).
  std::vector<std::string> all = {"LC_ALL=C", "LANGUAGE", "NO_COLOR", "PAGER=cat"};
  all.insert(all.end(), extra.begin(), extra.end());
  return all;
}

std::vector<std::string> EndToEndTest::command(const std::vector<std::string>& args) const {
  std::vector<std::string> full = {exe_};
  full.insert(full.end(), args.begin(), args.end());
  return full;
}

std::vector<fs::path> EndToEndTest::new_viewer_folders() const {
  std::vector<fs::path> fresh;
  for (const fs::path& dir : viewer_temp_dirs()) {
    if (!before_.count(dir)) fresh.push_back(dir);
  }
  return fresh;
}

namespace {

// Whether a running process holds a file open below `dir`: a viewer reads the log it unpacked
// there until it ends.
bool is_in_use(const fs::path& dir) {
  const std::string below = dir.string() + "/";
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::error_code unreadable;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", unreadable)) {
      std::error_code gone;
      const fs::path target = fs::read_symlink(fd.path(), gone);
      if (!gone && target.string().compare(0, below.size(), below) == 0) return true;
    }
  }
  return false;
}

}  // namespace

void EndToEndTest::expect_no_viewer_folder() {
  // Another program's viewer (another test run on this machine) may have a folder of its own
  // there: a folder is left behind only when it is still there a while later and no process
  // holds a file in it, and only such a folder is removed, never one that is still in use.
  std::vector<fs::path> fresh = new_viewer_folders();
  for (int wait = 0; !fresh.empty() && wait < 60; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fresh = new_viewer_folders();
  }
  std::erase_if(fresh, is_in_use);
  for (const fs::path& dir : fresh) {
    ADD_FAILURE() << "temporary folder left behind: " << dir;
    // An archive's stored modes may have left parts of it closed even to its owner.
    sh("chmod -R u+rwx '" + dir.string() + "' && rm -rf '" + dir.string() + "'");
  }
}

RunResult EndToEndTest::lookout(const std::vector<std::string>& args,
                                const std::vector<std::string>& extra_env) {
  RunResult result = run(command(args), env(extra_env));
  expect_no_viewer_folder();
  return result;
}

RunResult EndToEndTest::lookout_on_terminal(const std::vector<std::string>& args,
                                            const std::vector<std::string>& extra_env) {
  RunResult result = run_on_terminal(command(args), env(extra_env));
  expect_no_viewer_folder();
  return result;
}

const fs::path& EndToEndTest::copy_for_nobody() {
  if (!copy_) {
    fs::path exe = exe_;
    copy_.emplace();
    fs::create_directories(copy_->path() / "bin");
    fs::copy_file(exe, copy_->path() / "bin" / exe.filename());
    fs::copy(exe.parent_path().parent_path() / "lib", copy_->path() / "lib",
             fs::copy_options::copy_symlinks | fs::copy_options::recursive);
    sh("chmod -R a+rX '" + copy_->path().string() + "'");
  }
  return copy_->path();
}

std::vector<std::string> EndToEndTest::command_as_nobody(const std::vector<std::string>& args) {
  std::vector<std::string> full = {
      "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
      (copy_for_nobody() / "bin" / fs::path(exe_).filename()).string()};
  full.insert(full.end(), args.begin(), args.end());
  return full;
}

std::vector<std::string> EndToEndTest::env_as_nobody() {
  return env({"LD_LIBRARY_PATH=" + (copy_for_nobody() / "lib" / "orvex-lookout").string()});
}

RunResult EndToEndTest::lookout_as_nobody(const std::vector<std::string>& args) {
  RunResult result = run(command_as_nobody(args), env_as_nobody());
  expect_no_viewer_folder();
  return result;
}

}  // namespace orvex::testing
