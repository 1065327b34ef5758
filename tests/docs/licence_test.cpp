// The licence as each place states it: LICENSE holds the MIT text; debian/copyright, the Arch
// PKGBUILD and its .SRCINFO, and the README must name the same licence, and the Debian file
// must carry the same text and copyright holder, so that none of them is left behind when
// another changes.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "docs/docs_support.h"

namespace tarvik::docs {
namespace {

std::vector<std::string> lines_in(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

struct LicenceFile {
  std::string title;      // first line
  std::string copyright;  // "2026 tarvik maintainers"
  std::string text;       // the paragraphs after the copyright line, as one text
};

LicenceFile licence_file(std::string_view text) {
  LicenceFile file;
  const auto lines = lines_in(text);
  std::size_t i = 0;
  if (i < lines.size()) file.title = lines[i++];
  for (; i < lines.size(); ++i) {
    const std::string prefix = "Copyright (c) ";
    if (lines[i].starts_with(prefix)) {
      file.copyright = lines[i].substr(prefix.size());
      ++i;
      break;
    }
  }
  while (i < lines.size() && lines[i].empty()) ++i;
  for (; i < lines.size(); ++i) file.text += lines[i] + "\n";
  while (file.text.ends_with('\n')) file.text.pop_back();
  return file;
}

// A deb822 paragraph of debian/copyright: its fields, continuation lines joined with "\n"
// and the " ." lines of a licence text read as empty lines.
using Paragraph = std::vector<std::pair<std::string, std::string>>;

std::vector<Paragraph> copyright_paragraphs(std::string_view text) {
  std::vector<Paragraph> paragraphs(1);
  for (const auto& line : lines_in(text)) {
    if (line.empty()) {
      if (!paragraphs.back().empty()) paragraphs.emplace_back();
    } else if (line.starts_with(' ') && !paragraphs.back().empty()) {
      paragraphs.back().back().second += "\n" + (line == " ." ? "" : line.substr(1));
    } else if (const auto colon = line.find(':'); colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      if (value.starts_with(' ')) value.erase(0, 1);
      paragraphs.back().emplace_back(line.substr(0, colon), value);
    }
  }
  if (paragraphs.back().empty()) paragraphs.pop_back();
  return paragraphs;
}

std::string field(const Paragraph& paragraph, std::string_view name) {
  for (const auto& [key, value] : paragraph) {
    if (key == name) return value;
  }
  return {};
}

TEST(Licence, EveryPackageAndTheReadmeNameTheLicenceOfTheLicenceFile) {
  const LicenceFile licence = licence_file(read_text(source_dir() / "LICENSE"));
  ASSERT_EQ(licence.title, "MIT License");
  ASSERT_FALSE(licence.copyright.empty());
  ASSERT_TRUE(licence.text.starts_with("Permission is hereby granted, free of charge"))
      << licence.text;

  // Debian calls this text Expat (its name for the MIT licence that Expat uses).
  const auto paragraphs = copyright_paragraphs(read_text(source_dir() / "debian/copyright"));
  ASSERT_GE(paragraphs.size(), 3u);
  EXPECT_EQ(field(paragraphs[0], "Format"),
            "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
  const Paragraph* all_files = nullptr;
  const Paragraph* licence_text = nullptr;
  for (const auto& paragraph : paragraphs) {
    if (field(paragraph, "Files") == "*") all_files = &paragraph;
    if (paragraph.front().first == "License") licence_text = &paragraph;
  }
  ASSERT_NE(all_files, nullptr) << "no Files: * paragraph";
  ASSERT_NE(licence_text, nullptr) << "no stand-alone License paragraph";
  EXPECT_EQ(field(*all_files, "Copyright"), licence.copyright);
  EXPECT_EQ(field(*all_files, "License"), "Expat");
  EXPECT_EQ(field(*licence_text, "License"), "Expat\n" + licence.text);

  const std::string pkgbuild = read_text(source_dir() / "dist/arch/PKGBUILD");
  EXPECT_NE(pkgbuild.find("\nlicense=('MIT')\n"), std::string::npos);
  EXPECT_NE(pkgbuild.find("LICENSE\" -t \"$pkgdir/usr/share/licenses/$pkgname/\""),
            std::string::npos)
      << "Arch has no common copy of the MIT text; the package installs its own";
  EXPECT_NE(read_text(source_dir() / "dist/arch/.SRCINFO").find("\n\tlicense = MIT\n"),
            std::string::npos);

  EXPECT_NE(read_text(source_dir() / "README.md").find("under the MIT licence"),
            std::string::npos);
}

}  // namespace
}  // namespace tarvik::docs
