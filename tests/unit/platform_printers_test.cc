// The print service's client programs, played by small scripts on PATH:
// what `lpstat` lists becomes the printer list, and `lp` gets the document
// from an argument vector.
#include "platform/printers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "browser/file_util.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using test_support::TempDir;

void WriteScript(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
}

// An lpstat whose scheduler says `scheduler`, listing `names` with `fallback`
// as the default.
void FakeLpstat(const TempDir& bin, const std::string& scheduler, const std::string& names,
                const std::string& fallback) {
  WriteScript(bin / "lpstat", "case \"$1\" in\n"
                              "  -r) echo '" + scheduler + "' ;;\n"
                              "  -e) printf '" + names + "' ;;\n"
                              "  -d) echo '" + fallback + "' ;;\n"
                              "  *) exit 1 ;;\n"
                              "esac\n");
}

TEST(Printers, ListsWhatThePrintServiceLists) {
  struct Case {
    const char* what;
    bool lpstat;
    std::string scheduler, names, fallback;
    bool service;
    std::vector<std::string> printers;
    std::string default_printer;
  };
  const Case cases[] = {
      {"printers and a default", true, "scheduler is running", "Office\\nLab_Color\\n",
       "system default destination: Lab_Color", true, {"Office", "Lab_Color"}, "Lab_Color"},
      {"a service with no printers", true, "scheduler is running", "", "no system default destination", true, {}, ""},
      {"a scheduler that is not running", true, "scheduler is not running", "Office\\n", "", false, {}, ""},
      {"no print client installed", false, "", "", "", false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir bin;
    if (c.lpstat) FakeLpstat(bin, c.scheduler, c.names, c.fallback);
    test_support::ScopedEnv env;
    env.Set("PATH", bin.path().string());
    const PrinterList list = ListPrinters();
    EXPECT_EQ(list.service, c.service);
    EXPECT_EQ(list.printers, c.printers);
    EXPECT_EQ(list.default_printer, c.default_printer);
  }
}

// lpstat answers in the language its environment names: a German user's
// print service is still found, with its printers and default.
TEST(Printers, ListsThePrintersWhateverTheUsersLanguage) {
  TempDir bin;
  TempDir out;
  const std::string seen = (out / "locale").string();
  WriteScript(bin / "lpstat", "echo \"$1 LC_ALL=$LC_ALL\" >> '" + seen + "'\n"
                              "if [ \"$LC_ALL\" = C ]; then\n"
                              "  case \"$1\" in\n"
                              "    -r) echo 'scheduler is running' ;;\n"
                              "    -e) printf 'Office\\nLab_Color\\n' ;;\n"
                              "    -d) echo 'system default destination: Lab_Color' ;;\n"
                              "  esac\n"
                              "else\n"
                              "  case \"$1\" in\n"
                              "    -r) echo 'Zeitplandienst l\xc3\xa4uft' ;;\n"
                              "    -e) printf 'Office\\nLab_Color\\n' ;;\n"
                              "    -d) echo 'Standardzielort des Systems: Lab_Color' ;;\n"
                              "  esac\n"
                              "fi\n");
  test_support::ScopedEnv env;
  env.Set("PATH", bin.path().string());
  env.Set("LANG", "de_DE.UTF-8");
  env.Set("LC_ALL", "de_DE.UTF-8");
  env.Set("LC_MESSAGES", "de_DE.UTF-8");

  const PrinterList list = ListPrinters();
  EXPECT_TRUE(list.service);
  EXPECT_EQ(list.printers, (std::vector<std::string>{"Office", "Lab_Color"}));
  EXPECT_EQ(list.default_printer, "Lab_Color");
  EXPECT_EQ(quorl::ReadFile(seen).value_or(""), "-r LC_ALL=C\n-e LC_ALL=C\n-d LC_ALL=C\n");
}

TEST(Printers, SendsTheDocumentToTheNamedPrinter) {
  TempDir bin;
  TempDir out;
  // Records its arguments one per line, and whether the document is there
  // while it runs (shell built-ins only: PATH holds nothing else).
  WriteScript(bin / "lp", "printf '%s\\n' \"$@\" > '" + (out / "args").string() +
                              "'\nfor last; do :; done\n[ -s \"$last\" ] && echo present >> '" +
                              (out / "args").string() + "'\necho 'request id is Office-7 (1 file(s))'\n");
  std::ofstream(out / "page.pdf") << "%PDF-1.4 page";
  test_support::ScopedEnv env;
  env.Set("PATH", bin.path().string());

  EXPECT_EQ(SendToPrinter("Office", out / "page.pdf", "Report; rm -rf ~ $(x)"), "");
  EXPECT_EQ(quorl::ReadFile(out / "args").value_or(""),
            "-d\nOffice\n-t\nReport; rm -rf ~ $(x)\n" + (out / "page.pdf").string() + "\npresent\n");

  // A name that would read as an option never reaches lp.
  std::filesystem::remove(out / "args");
  EXPECT_NE(SendToPrinter("-oraw", out / "page.pdf", "x"), "");
  EXPECT_FALSE(std::filesystem::exists(out / "args"));

  // A refused job, and no lp at all.
  WriteScript(bin / "lp", "echo 'lp: The printer or class does not exist.' >&2\nexit 1\n");
  EXPECT_NE(SendToPrinter("Gone", out / "page.pdf", "x"), "");
  std::filesystem::remove(bin / "lp");
  EXPECT_NE(SendToPrinter("Office", out / "page.pdf", "x"), "");
}

}  // namespace
}  // namespace platform
