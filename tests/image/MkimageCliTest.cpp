// The mkimage command line: the program run as a child, as the build and the scripts run it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// status is the child's exit code, or -1 when it did not exit normally; out and err hold
// everything it wrote to stdout and stderr.
struct CliResult {
  int status;
  std::string out, err;
};

// Runs program through the shell with both streams sent to temporary files named by the process
// id, reads the files back and deletes them. args go into the command line as they are, so every
// path in them must need no quoting.
CliResult Mkimage(const std::string& args, const std::string& program = MKIMAGE_PATH) {
  const fs::path dir = fs::temp_directory_path();
  const std::string out = (dir / ("mkimage-out-" + std::to_string(::getpid()))).string();
  const std::string err = out + ".err";
  const int raw = std::system((program + " " + args + " >" + out + " 2>" + err).c_str());
  auto slurp = [](const std::string& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // std::system returns a wait status, which WIFEXITED and WEXITSTATUS turn into the exit code.
  CliResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
  fs::remove(out);
  fs::remove(err);
  return r;
}

class MkimageCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // A directory per process keeps test binaries run side by side apart; TearDown removes it with
    // everything in it.
    dir = fs::temp_directory_path() / ("mkimage-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string Path(const char* name) { return (dir / name).string(); }
  fs::path dir;
};

TEST_F(MkimageCli, PackThenInfoShowsWhatTheToolLoads) {
  ASSERT_EQ(Mkimage("payload --size 1176576 --seed 1 -o " + Path("p.bin")).status, 0);
  const CliResult pack = Mkimage("pack --type C --model MDL-P410 --hw 1A.80.85 --sw 01.00.03 "
                           "--start-block 0 --marker sample-01 --payload " + Path("p.bin") +
                           " -o " + Path("i.bin"));
  ASSERT_EQ(pack.status, 0) << pack.err;
  // 1024 lead-in bytes, a 54-byte header, and 1149 payload blocks plus five filler blocks of 1024
  // make 1182774, the size of the built-in sample.
  EXPECT_EQ(fs::file_size(Path("i.bin")), 1182774u);
  const CliResult info = Mkimage("info " + Path("i.bin"));
  ASSERT_EQ(info.status, 0) << info.err;
  for (const char* line :
       {"type:           CODE\n", "model:          MDL-P410\n", "hardware:       1A.80.85\n",
        "software:       01.00.03\n", "start block:    0  (1179648 Bytes)\n",
        "payload offset: 54\n", "image size:     1176576\n", "block count:    1152\n",
        "marker:         sample-01\n", "scramble mode:  0\n", "blocks sent:    1152\n",
        "log:            data:54\n"})
    EXPECT_NE(info.out.find(line), std::string::npos) << line << info.out;
  EXPECT_EQ(Mkimage("check " + Path("i.bin")).status, 0);
}

TEST_F(MkimageCli, BadInputIsOneLineAndStatus2WithNoOutputFile) {
  ASSERT_EQ(Mkimage("payload --size 5000 -o " + Path("p.bin")).status, 0);
  const std::string common = "--type C --hw 1A.80.85 --sw 01.00.03 --start-block 0 ";
  // In turn: a missing payload file, an x in the model, a 120-character model, the marker "xa", a
  // hardware part of three digits, a negative start block, and no model at all.
  const std::string cases[] = {
      common + "--model MDL --payload " + Path("missing.bin"),
      common + "--model MDL-Px --payload " + Path("p.bin"),
      common + "--model " + std::string(120, 'M') + " --payload " + Path("p.bin"),
      common + "--model MDL --marker xa --payload " + Path("p.bin"),
      "--type C --hw 1A.80.100 --sw 01.00.03 --start-block 0 --model MDL --payload " + Path("p.bin"),
      "--type C --hw 1A.80.85 --sw 01.00.03 --start-block -3 --model MDL --payload " + Path("p.bin"),
      "--type C --hw 1A.80.85 --sw 01.00.03 --start-block 0 --payload " + Path("p.bin"),
  };
  for (const std::string& args : cases) {
    const CliResult r = Mkimage("pack " + args + " -o " + Path("out.bin"));
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("mkimage: ", 0), 0u) << r.err;
    // Neither the output nor its .part file may be left behind after a refusal.
    EXPECT_FALSE(fs::exists(Path("out.bin"))) << args;
    EXPECT_FALSE(fs::exists(Path("out.bin.part"))) << args;
  }
}

TEST_F(MkimageCli, RefusedAndDoubtfulImages) {
  {
    // The scope closes the stream, so the file is written out before mkimage reads it.
    std::ofstream(Path("strange.bin")) << std::string(3000, 'A');
  }
  const CliResult info = Mkimage("info " + Path("strange.bin"));
  EXPECT_EQ(info.status, 2);
  EXPECT_NE(info.err.find("refuses"), std::string::npos) << info.err;
  EXPECT_EQ(Mkimage("info --engineer " + Path("strange.bin")).status, 0);
  // check tells the outcomes apart by status: 3 for an image the loader refuses, 1 for a file that
  // is missing.
  EXPECT_EQ(Mkimage("check " + Path("strange.bin")).status, 3);
  EXPECT_EQ(Mkimage("check " + Path("missing.bin")).status, 1);
}

// Installed, mkimage is stbup-mkimage: the help names the program as it was run, and the
// lines of "pack" stay under its first option.
TEST_F(MkimageCli, HelpNamesTheProgramAsItWasRun) {
  fs::create_symlink(fs::absolute(MKIMAGE_PATH), dir / "stbup-mkimage");
  for (const std::string name : {"mkimage", "stbup-mkimage"}) {
    SCOPED_TRACE(name);
    const std::string program = name == "mkimage" ? MKIMAGE_PATH : Path("stbup-mkimage");
    const CliResult help = Mkimage("--help", program);
    ASSERT_EQ(help.status, 0) << help.err;
    const std::string pack = "  " + name + " pack --type C ";
    ASSERT_NE(help.out.find("\n" + pack), std::string::npos) << help.out;
    // "--type C " is 9 characters, so pack.size() - 9 is the column where --type starts: for
    // mkimage, 2 + 7 + 6 = 15 blanks.
    const std::string under = "\n" + std::string(pack.size() - 9, ' ') + "--start-block 0 ";
    EXPECT_NE(help.out.find(under), std::string::npos) << help.out;
    for (const char* command : {" info ", " check ", " payload "})
      EXPECT_NE(help.out.find("\n  " + name + command), std::string::npos) << help.out;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    // Run with no arguments, the program prints its usage on stderr.
    EXPECT_NE(Mkimage("", program).err.find("\n  " + name + " pack "), std::string::npos);
  }
}

}  // namespace
