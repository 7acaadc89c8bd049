/*
 * Checks the generated Docker files byte for byte for a known site, and that a second run replaces
 * them. Also checks that awkward site names are quoted only where YAML or compose would misread
 * them, and that the password variable and root password reach the right entries. Covers write
 * failures and links in the site folder. Temporary folders and scoped environment variables keep
 * each test apart from the machine's state.
 */
#include "docker/generator.hpp"

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using tavrik::testing::ScopedEnv;
using tavrik::testing::TempDir;

namespace {

// The whole expected Dockerfile for version "8.2", compared exactly.
const char* const kDockerfile82 = R"(FROM php:8.2-fpm-alpine

RUN apk add --no-cache \
    nginx \
    supervisor \
    mysql-client \
    libpng-dev \
    libjpeg-turbo-dev \
    freetype-dev \
    libzip-dev \
    zip \
    unzip \
    git \
    curl

RUN docker-php-ext-configure gd --with-freetype --with-jpeg \
    && docker-php-ext-install -j$(nproc) gd pdo pdo_mysql mysqli zip opcache

COPY --from=composer:latest /usr/bin/composer /usr/bin/composer

WORKDIR /var/www/html
COPY . /var/www/html

EXPOSE 80 443
CMD ["php-fpm"]
)";

// The whole expected compose file for site "shop", with the default database password and root
// password "kwpz". Plain values stay unquoted.
const char* const kComposeShop = R"(version: '3.8'

services:
  app:
    build: .
    container_name: shop_app
    restart: unless-stopped
    working_dir: /var/www/html
    volumes:
      - ./:/var/www/html
    environment:
      - DB_HOST=db
      - DB_DATABASE=shop
      - DB_USERNAME=tavrik
      - DB_PASSWORD=pladon
    networks:
      - tavrik-net

  web:
    image: nginx:alpine
    container_name: shop_web
    restart: unless-stopped
    ports:
      - "8080:80"
    volumes:
      - ./:/var/www/html
    networks:
      - tavrik-net
    depends_on:
      - app

  db:
    image: mysql:8.0
    container_name: shop_db
    restart: unless-stopped
    environment:
      MYSQL_DATABASE: shop
      MYSQL_USER: tavrik
      MYSQL_PASSWORD: pladon
      MYSQL_ROOT_PASSWORD: kwpz
    volumes:
      - db_data:/var/lib/mysql
    networks:
      - tavrik-net

networks:
  tavrik-net:
    driver: bridge

volumes:
  db_data:
)";

// Builds a site record with just the fields Generate reads: name, PHP version and folder.
domain::Site site(const fs::path& dir, std::string name, std::string php) {
  domain::Site s;
  s.Name = std::move(name);
  s.PHPVersion = std::move(php);
  s.Path = dir.string();
  return s;
}

TEST(DockerGenerator, WritesTheExactFilesAndReplacesThem) {
  // Unsets the password variable so that the default "pladon" expected in kComposeShop applies.
  ScopedEnv password("TAVRIK_DOCKER_DB_PASSWORD", std::nullopt);
  TempDir tmp("docker");
  docker::Generator gen("kwpz");
  // An existing Dockerfile must be overwritten, not kept.
  ASSERT_TRUE(files::writeFile(tmp.path() / "Dockerfile", "old"));
  ASSERT_TRUE(gen.Generate(site(tmp.path(), "shop", "8.2")));
  EXPECT_EQ(*files::readFile(tmp.path() / "Dockerfile"), kDockerfile82);
  EXPECT_EQ(*files::readFile(tmp.path() / "docker-compose.yml"), kComposeShop);

  // A second run replaces both; an empty version means 8.3.
  ASSERT_TRUE(gen.Generate(site(tmp.path(), "blog", "")));
  const std::string dockerfile = *files::readFile(tmp.path() / "Dockerfile");
  EXPECT_TRUE(dockerfile.starts_with("FROM php:8.3-fpm-alpine\n")) << dockerfile;
  const std::string compose = *files::readFile(tmp.path() / "docker-compose.yml");
  for (const char* line :
       {"container_name: blog_app\n", "container_name: blog_web\n", "container_name: blog_db\n",
        "- DB_DATABASE=blog\n", "MYSQL_DATABASE: blog\n"})
    EXPECT_NE(compose.find(line), std::string::npos) << line;
  // No trace of the first site's name remains, so the compose file was rewritten whole.
  EXPECT_EQ(compose.find("shop"), std::string::npos);
}

// A site name may hold what YAML or compose would read otherwise; each value stays one scalar.
TEST(DockerGenerator, SiteNameIsQuotedWhereYamlWouldMisreadIt) {
  // Each case gives a site name and its expected database value, app container name and
  // DB_DATABASE list entry. "yes" is quoted alone because YAML reads it as a boolean, but
  // "yes_app" is not. "$" is doubled so compose does not substitute a variable.
  struct Case {
    std::string name, database, container, entry;
  } cases[] = {
      {"my shop: #1", "\"my shop: #1\"", "\"my shop: #1_app\"", "\"DB_DATABASE=my shop: #1\""},
      {"$HOME", "$$HOME", "$$HOME_app", "DB_DATABASE=$$HOME"},
      {"yes", "\"yes\"", "yes_app", "DB_DATABASE=yes"},
      {"-x\ny", "\"-x\\ny\"", "\"-x\\ny_app\"", "\"DB_DATABASE=-x\\ny\""},
  };
  for (const auto& c : cases) {
    // Compose is called directly, so nothing is written to disk.
    auto compose = docker::Generator("root", "pw").Compose(c.name);
    ASSERT_TRUE(compose) << compose.error().message;
    // Lines are matched with their exact indentation, so each value must sit in its own place in
    // the file.
    for (const std::string& line :
         {"      MYSQL_DATABASE: " + c.database + "\n", "    container_name: " + c.container + "\n",
          "      - " + c.entry + "\n"})
      EXPECT_NE(compose->find(line), std::string::npos) << c.name << ": " << line << *compose;
  }
}

TEST(DockerGenerator, PasswordSettingAndWriteFailures) {
  {
    // The database password is read from the variable when the generator below is constructed,
    // through the default argument.
    ScopedEnv password("TAVRIK_DOCKER_DB_PASSWORD", "s3cret");
    EXPECT_EQ(docker::databasePassword(), "s3cret");
    auto compose = docker::Generator("root").Compose("shop");
    ASSERT_TRUE(compose);
    EXPECT_NE(compose->find("      - DB_PASSWORD=s3cret\n"), std::string::npos);
    EXPECT_NE(compose->find("      MYSQL_PASSWORD: s3cret\n"), std::string::npos);
    // The root password given to the constructor reaches MYSQL_ROOT_PASSWORD unchanged.
    EXPECT_NE(compose->find("      MYSQL_ROOT_PASSWORD: root\n"), std::string::npos);
  }

  TempDir tmp("docker-fail");
  docker::Generator gen("kwpz");
  // A folder where the Dockerfile goes: nothing is written.
  fs::create_directories(tmp.path() / "a" / "Dockerfile");
  auto st = gen.Generate(site(tmp.path() / "a", "a", "8.2"));
  ASSERT_FALSE(st);
  // The system's own words for putting a file in the place of a folder.
  auto direct = files::writeFileAtomic(tmp.path() / "a" / "Dockerfile", "");
  ASSERT_FALSE(direct);
  // Generate reports exactly the error that writeFileAtomic gives for the same path, so it passes
  // the failure through unchanged.
  EXPECT_EQ(st.error().message, direct.error().message);
  // The write goes to Dockerfile.tmp and is then renamed over the target. Renaming onto a folder
  // fails, and the message names both paths.
  EXPECT_TRUE(st.error().message.starts_with("rename " +
                                             (tmp.path() / "a" / "Dockerfile.tmp").string() + " " +
                                             (tmp.path() / "a" / "Dockerfile").string() + ": "))
      << st.error().message;
  // The temporary file is gone after the failed rename, and the compose file was never attempted.
  EXPECT_FALSE(fs::exists(tmp.path() / "a" / "Dockerfile.tmp"));
  EXPECT_FALSE(fs::exists(tmp.path() / "a" / "docker-compose.yml"));
  // A folder where the compose file goes: the Dockerfile stays.
  fs::create_directories(tmp.path() / "b" / "docker-compose.yml");
  ASSERT_FALSE(gen.Generate(site(tmp.path() / "b", "b", "8.2")));
  // The Dockerfile written before the compose failure keeps its full content.
  EXPECT_EQ(*files::readFile(tmp.path() / "b" / "Dockerfile"), kDockerfile82);
}

// The site folder is the user's: a link in it never sends the generated files elsewhere.
TEST(DockerGenerator, LinksInTheSiteAreRefused) {
  // Links at both final names and at their .tmp names are each refused, each in a fresh folder.
  for (const char* name :
       {"Dockerfile", "docker-compose.yml", "Dockerfile.tmp", "docker-compose.yml.tmp"}) {
    TempDir tmp("docker-link");
    const fs::path dir = tmp.path() / "site", victim = tmp.path() / "victim";
    fs::create_directories(dir);
    ASSERT_TRUE(files::writeFile(victim, "precious"));
    std::error_code ec;
    fs::create_symlink(victim, dir / name, ec);
    // Systems that do not allow creating links skip the case instead of failing it.
    if (ec) GTEST_SKIP() << "no links here: " << ec.message();
    auto st = docker::Generator("kwpz").Generate(site(dir, "shop", "8.2"));
    ASSERT_FALSE(st) << name;
    EXPECT_EQ(st.error().message, "refusing to write through the link " + (dir / name).string());
    // The file the link points to, outside the site, keeps its content.
    EXPECT_EQ(*files::readFile(victim), "precious") << name;
  }
}

}  // namespace
