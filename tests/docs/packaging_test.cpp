// The version and the packaging files against the build. The version lives in project() of
// CMakeLists.txt; the program, tarvik(1), debian/changelog and the Arch PKGBUILD must show that
// one. .SRCINFO must say what the PKGBUILD says (makepkg cannot run here to regenerate it), and
// debian/control must build-depend on every package the build looks for, which the CI machine,
// having everything installed, would not notice by itself.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "docs/docs_support.h"

namespace tarvik::docs {
namespace {

namespace fs = std::filesystem;

bool is_version_char(char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; }

// The text after `prefix` up to the first character that cannot be part of a version.
std::string version_after(std::string_view text, std::string_view prefix) {
  const auto at = text.find(prefix);
  if (at == std::string_view::npos) return "<no " + std::string(prefix) + ">";
  std::string version;
  for (auto i = at + prefix.size(); i < text.size() && is_version_char(text[i]); ++i) {
    version += text[i];
  }
  return version;
}

std::string project_version() {
  return version_after(read_text(source_dir() / "CMakeLists.txt"), "project(tarvik VERSION ");
}

// Every "v<version>(" written in `text`, as the version text shows it.
std::vector<std::string> version_texts(std::string_view text) {
  std::vector<std::string> found;
  for (std::size_t at = 0; (at = text.find('v', at)) != std::string_view::npos; ++at) {
    if (at > 0 && std::isalnum(static_cast<unsigned char>(text[at - 1]))) continue;
    auto end = at + 1;
    while (end < text.size() && is_version_char(text[end])) ++end;
    const std::string_view version = text.substr(at + 1, end - at - 1);
    if (end < text.size() && text[end] == '(' && !version.empty() &&
        std::isdigit(static_cast<unsigned char>(version.front()))) {
      found.emplace_back(version);
    }
  }
  return found;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start <= text.size();) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(Version, EveryPlaceShowsTheProjectVersion) {
  const std::string version = project_version();
  ASSERT_TRUE(!version.empty() && std::isdigit(static_cast<unsigned char>(version.front())))
      << "no version in project() of CMakeLists.txt: " << version;

  std::vector<std::pair<std::string, std::string>> shown;  // where, which version
  const Finished program = run({TARVIK_EXECUTABLE, "--version"});
  ASSERT_EQ(program.exit_status, 0) << program.err;
  shown.emplace_back("tarvik --version", version_after(program.out, "tarvik v"));

  std::vector<fs::path> pages = {source_dir() / "doc/tarvik.1.scd"};
  if (fs::exists(binary_dir() / "doc/tarvik.1")) pages.push_back(binary_dir() / "doc/tarvik.1");
  for (const auto& page : pages) {
    // scdoc writes a zero-width "\&" after each full stop in the roff page.
    std::string text = read_text(page);
    for (auto at = text.find("\\&"); at != std::string::npos; at = text.find("\\&", at)) {
      text.erase(at, 2);
    }
    const auto texts = version_texts(text);
    EXPECT_FALSE(texts.empty()) << page << " shows no version text";
    for (const auto& text : texts) shown.emplace_back(page.string(), text);
  }

  // "tarvik (0.2.0-1) unstable; urgency=medium": the upstream part, before the last '-'.
  const std::string changelog = lines_of(read_text(source_dir() / "debian/changelog")).front();
  const auto open = changelog.find('(');
  const auto close = changelog.find(')');
  ASSERT_TRUE(changelog.starts_with("tarvik (") && close != std::string::npos) << changelog;
  const std::string debian_version = changelog.substr(open + 1, close - open - 1);
  const auto revision = debian_version.rfind('-');
  ASSERT_NE(revision, std::string::npos) << "no Debian revision in " << debian_version;
  shown.emplace_back("debian/changelog", debian_version.substr(0, revision));

  shown.emplace_back("dist/arch/PKGBUILD",
                     version_after(read_text(source_dir() / "dist/arch/PKGBUILD"), "\npkgver="));
  shown.emplace_back("dist/arch/.SRCINFO",
                     version_after(read_text(source_dir() / "dist/arch/.SRCINFO"),
                                   "\tpkgver = "));

  for (const auto& [where, found] : shown) EXPECT_EQ(found, version) << where;
}

// The .SRCINFO that makepkg --printsrcinfo writes for the PKGBUILD, for the fields the PKGBUILD
// may use; a field outside that list is reported, so that it is added here rather than missed.
constexpr std::string_view kPrintSrcinfo = R"sh(
set -eu
cd "$(dirname "$1")"
source "$1"
for f in groups checkdepends provides conflicts replaces backup options install changelog \
    validpgpkeys noextract md5sums sha1sums sha224sums sha384sums sha512sums b2sums epoch; do
  if [[ -v $f ]]; then echo "field $f is not checked" >&2; exit 3; fi
done
printf 'pkgbase = %s\n' "$pkgname"
for f in pkgdesc pkgver pkgrel url arch license makedepends depends optdepends source \
    sha256sums; do
  [[ -v $f ]] || continue
  declare -n values=$f
  for v in "${values[@]}"; do printf '\t%s = %s\n' "$f" "$v"; done
  unset -n values
done
printf '\npkgname = %s\n' "$pkgname"
)sh";

TEST(ArchPackage, SrcinfoSaysWhatThePkgbuildSays) {
  if (!have_program("bash")) GTEST_SKIP() << "bash is not installed";
  const fs::path pkgbuild = source_dir() / "dist/arch/PKGBUILD";
  const Finished printed = run({"bash", "-c", std::string(kPrintSrcinfo), "printsrcinfo",
                                pkgbuild.string()});
  ASSERT_EQ(printed.exit_status, 0) << printed.err;
  EXPECT_EQ(read_text(source_dir() / "dist/arch/.SRCINFO"), printed.out);
}

// The names a comma-separated relation field lists, alternatives included, without versions
// and architecture qualifiers.
std::set<std::string> relation_names(std::string_view field) {
  std::set<std::string> names;
  for (const auto& relation : pieces(field, ",|")) {
    const auto words = pieces(relation, " \t\n");
    if (words.empty()) continue;
    std::string name = words.front();
    name = name.substr(0, name.find_first_of("(:["));
    if (!name.empty()) names.insert(name);
  }
  return names;
}

std::string control_field(std::string_view control, std::string_view name) {
  const auto lines = lines_of(control);
  std::string value;
  bool inside = false;
  for (const auto& line : lines) {
    if (inside && (line.starts_with(' ') || line.starts_with('\t'))) {
      value += "\n" + line;
    } else if (inside) {
      break;
    } else if (line.starts_with(std::string(name) + ":")) {
      inside = true;
      value = line.substr(name.size() + 1);
    }
  }
  return value;
}

// The arguments of every call of `command` in `text` (CMake is case-insensitive in command
// names; these files write them in lower case).
std::vector<std::vector<std::string>> calls(std::string_view text, std::string_view command) {
  std::vector<std::vector<std::string>> found;
  const std::string open = std::string(command) + "(";
  for (auto at = text.find(open); at != std::string_view::npos; at = text.find(open, at + 1)) {
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_')) {
      continue;
    }
    const auto start = at + open.size();
    const auto end = text.find(')', start);
    if (end == std::string_view::npos) break;
    found.push_back(pieces(text.substr(start, end - start), " \t\n"));
  }
  return found;
}

// The CMake files a package build reads: everything but the tests and benchmarks.
std::vector<fs::path> package_build_files() {
  std::vector<fs::path> files = {source_dir() / "CMakeLists.txt"};
  for (const auto& dir : {"cmake", "src", "doc", "completions", "dist"}) {
    if (!fs::exists(source_dir() / dir)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(source_dir() / dir)) {
      const auto name = entry.path().filename().string();
      if (name == "CMakeLists.txt" || name.ends_with(".cmake")) files.push_back(entry.path());
    }
  }
  return files;
}

// The Debian package that installed `path`, or "" when none did.
std::string owner_of(const std::string& path_or_pattern) {
  const Finished found = run({"dpkg-query", "-S", path_or_pattern});
  if (found.exit_status != 0) return "";
  const auto colon = found.out.find(':');
  return colon == std::string::npos ? "" : found.out.substr(0, colon);
}

TEST(DebianPackage, BuildDependsOnEveryPackageTheBuildLooksFor) {
  for (const auto& tool : {"dpkg-query", "pkg-config"}) {
    if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  const auto build_depends =
      relation_names(control_field(read_text(source_dir() / "debian/control"), "Build-Depends"));
  ASSERT_TRUE(build_depends.contains("debhelper-compat")) << "no Build-Depends read";

  // What the build looks for, and how it was found: (what, package that provides it).
  std::vector<std::pair<std::string, std::string>> needs;
  const std::set<std::string> keywords = {"REQUIRED", "QUIET", "IMPORTED_TARGET", "GLOBAL",
                                          "NO_CMAKE_PATH", "NO_CMAKE_ENVIRONMENT_PATH"};
  for (const auto& file : package_build_files()) {
    const std::string text = read_text(file);
    std::vector<std::string> modules;
    for (const auto& command : {"pkg_check_modules", "pkg_search_module"}) {
      for (const auto& args : calls(text, command)) {
        for (std::size_t i = 1; i < args.size(); ++i) {
          if (!keywords.contains(args[i])) {
            modules.push_back(args[i].substr(0, args[i].find_first_of("<>=")));
          }
        }
      }
    }
    for (const auto& args : calls(text, "pkg_get_variable")) {
      if (args.size() >= 2) modules.push_back(args[1]);
    }
    for (const auto& module : modules) {
      const Finished pc = run({"pkg-config", "--path", module});
      if (pc.exit_status != 0) {
        ADD_FAILURE() << file << " looks for the pkg-config module " << module
                      << ", which is not installed here";
        continue;
      }
      needs.emplace_back("pkg-config module " + module,
                         owner_of(fs::canonical(pc.out.substr(0, pc.out.find('\n')))));
    }
    for (const auto& args : calls(text, "find_package")) {
      if (args.empty() || args[0] == "PkgConfig") continue;  // pkgconf, checked as a program
      const std::string& name = args[0];
      std::string lower = name;
      std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string owner = owner_of("*/" + name + "Config.cmake");
      if (owner.empty()) owner = owner_of("*/" + lower + "-config.cmake");
      needs.emplace_back("CMake package " + name, owner);
    }
    std::vector<std::string> programs;
    for (const auto& args : calls(text, "find_program")) {
      if (args.size() >= 2) programs.push_back(args[1]);
    }
    // find_package(PkgConfig) looks for the pkg-config program.
    if (text.find("find_package(PkgConfig") != std::string::npos) {
      programs.push_back("pkg-config");
    }
    for (const auto& program : programs) {
      const Finished where = run({"sh", "-c", "command -v \"$1\"", "sh", program});
      if (where.exit_status != 0) continue;  // optional programs the build goes without
      needs.emplace_back("program " + program, owner_of(where.out.substr(0, where.out.find('\n'))));
    }
  }

  ASSERT_FALSE(needs.empty());
  for (const auto& [what, package] : needs) {
    EXPECT_FALSE(package.empty()) << what << " belongs to no Debian package";
    EXPECT_TRUE(package.empty() || build_depends.contains(package))
        << what << " comes from " << package << ", which debian/control does not build-depend on";
  }
}

}  // namespace
}  // namespace tarvik::docs
