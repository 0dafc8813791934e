#include "server/odbc/connect_settings.h"

#include "common/secret_text.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tarn::server::odbc {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(ConnectionString, SplitsKeysAndValues) {
  struct Case {
    const char* text;
    Pairs expected;
  };
  const Case cases[] = {
      {"DSN=Accounts;", {{"DSN", "Accounts"}}},
      {"dsn = Accounts ; uid=me;PWD=x", {{"DSN", "Accounts"}, {"UID", "me"}, {"PWD", "x"}}},
      {"System={/tmp/a;b};Account=DM", {{"SYSTEM", "/tmp/a;b"}, {"ACCOUNT", "DM"}}},
      {"System={a}}b};", {{"SYSTEM", "a}b"}}},
      {"junk;DSN=x;;=y;", {{"DSN", "x"}}},
      {"System={unclosed", {{"SYSTEM", "unclosed"}}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseConnectionString(c.text), c.expected) << c.text;
}

// Fake sources: an odbc.ini and an environment held in maps.
struct FakeSources {
  std::map<std::pair<std::string, std::string>, std::string> ini;
  std::map<std::string, std::string> env;

  SettingsSources sources() const {
    SettingsSources s;
    s.profile = [this](const std::string& dsn, const char* key) -> std::optional<std::string> {
      auto it = ini.find({dsn, key});
      if (it == ini.end()) return std::nullopt;
      return it->second;
    };
    s.environment = [this](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    return s;
  }
};

// The connection string first, then the data source's odbc.ini section, then the defaults: the
// account defaults to the data source's name, and without one to DM; the call time limit is off
// unless given as positive seconds.
TEST(ConnectSettings, ConnectionStringThenOdbcIniThenDefaults) {
  FakeSources f;
  f.ini[{"Accounts", "System"}] = "/ini/sys";
  f.ini[{"Accounts", "Account"}] = "SALES";
  f.ini[{"Timed", "CallTimeLimit"}] = "2";
  f.env["HOME"] = "/home/u";
  const std::string home = "/home/u/.local/share/tarncl/system";
  const struct {
    const char* text;
    std::string system, account, dsn;
    long milliseconds;
  } cases[] = {
      {"DSN=Accounts;", "/ini/sys", "SALES", "Accounts", 0},
      {"DSN=Accounts;System=/cs/sys;Account=DM", "/cs/sys", "DM", "Accounts", 0},
      {"DSN=Payroll", home, "Payroll", "Payroll", 0},
      {"DRIVER=Tarn;System=/s", "/s", "DM", "", 0},
      {"DSN=Timed", home, "Timed", "Timed", 2000},
      {"DSN=Timed;CallTimeLimit=0.25", home, "Timed", "Timed", 250},
      {"DSN=Plain;CallTimeLimit=-1", home, "Plain", "Plain", 0},
      {"DSN=Plain;CallTimeLimit=soon", home, "Plain", "Plain", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto s = resolveSettings(parseConnectionString(c.text), f.sources());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->system, c.system);
    EXPECT_EQ(s->embeddedDefault, c.system == home);
    EXPECT_EQ(s->account, c.account);
    EXPECT_EQ(s->dsn, c.dsn);
    EXPECT_EQ(s->callTimeLimit.count(), c.milliseconds);
  }
}

TEST(ConnectSettings, EmbeddedDefaultSystemFollowsTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> system;
  };
  const Case cases[] = {
      {{{"TARN_SYSTEM", "/t"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/t"},
      {{{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/tarncl/system"},
      // A relative XDG_DATA_HOME is invalid by its own rules and is ignored.
      {{{"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}}, "/h/.local/share/tarncl/system"},
      {{{"HOME", "/h"}}, "/h/.local/share/tarncl/system"},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeSources f;
    f.env = c.env;
    auto s = resolveSettings(parseConnectionString("DSN=Nowhere"), f.sources());
    ASSERT_EQ(s.has_value(), c.system.has_value());
    if (s) {
      EXPECT_EQ(s->system, *c.system);
      EXPECT_TRUE(s->embeddedDefault);
    }
  }
}

TEST(ConnectSettings, LimitsComeFromTheConnectionStringThenOdbcIni) {
  FakeSources f;
  f.ini[{"Sales", "MaxItemSize"}] = "1000";
  f.ini[{"Sales", "MaxReplySize"}] = "5000";
  auto s = resolveSettings(
      parseConnectionString("DSN=Sales;System=/s;MaxReplySize=77;maxelementnumber=9;"
                            "MaxStackedCommands=2"),
      f.sources());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->badLimit, "");
  EXPECT_EQ(s->limits.itemBytes, 1000u);
  EXPECT_EQ(s->limits.replyBytes, 77u);
  EXPECT_EQ(s->limits.elementNumber, 9);
  EXPECT_EQ(s->limits.stackedCommands, 2u);
  auto defaults = resolveSettings(parseConnectionString("System=/s"), f.sources());
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->limits.itemBytes, Limits{}.itemBytes);

  for (const char* bad :
       {"MaxItemSize=0", "MaxItemSize=-5", "MaxItemSize=12k", "MaxElementNumber=99999999999"}) {
    auto refused =
        resolveSettings(parseConnectionString(std::string("System=/s;") + bad), f.sources());
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->badLimit, "") << bad;
  }
}

// Every way a password is written into a data source text, masked; everything else kept.
TEST(SecretText, EveryPasswordFormIsMaskedAndNothingElse) {
  const std::pair<std::string, std::string> cases[] = {
      {"DSN=Sales;UID=ann;PWD=s3cret", "DSN=Sales;UID=ann;PWD=***"},
      {"dsn=Sales;pwd = s3cret ;Account=X", "dsn=Sales;pwd = ***;Account=X"},
      {"PWD={a;b}}c};Account=X", "PWD=***;Account=X"},
      {"PWD={open", "PWD=***"},
      {"System={host=db1 password=s3cret dbname=t};Account=X",
       "System={host=db1 password=*** dbname=t};Account=X"},
      {"System=host=db1 password='s e\\'c' dbname=t", "System=host=db1 password=*** dbname=t"},
      {"System=postgresql://ann:s3cret@db1:5432/t?sslmode=require",
       "System=postgresql://ann:***@db1:5432/t?sslmode=require"},
      {"postgres://ann:p@ss:w@db1/t", "postgres://ann:***@db1/t"},
      {"postgresql://db1/t?user=ann&password=s3cret&sslmode=x",
       "postgresql://db1/t?user=ann&password=***&sslmode=x"},
      {"rsOpen ODBC DSN=Sales;PWD=s3cret (3146)", "rsOpen ODBC DSN=Sales;PWD=***"},
      // Not passwords: words that only look alike, a URI without one, a plain path.
      {"OLDPWD=/home;XPASSWORD=1;postgresql://ann@db1/t",
       "OLDPWD=/home;XPASSWORD=1;postgresql://ann@db1/t"},
      {"System=/srv/tarn;Account=PWD", "System=/srv/tarn;Account=PWD"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(secrets::masked(text), shown) << text;
    std::u16string wide(text.begin(), text.end());
    EXPECT_EQ(secrets::masked(std::u16string_view(wide)),
              std::u16string(shown.begin(), shown.end()));
  }
}

}  // namespace
}  // namespace tarn::server::odbc
