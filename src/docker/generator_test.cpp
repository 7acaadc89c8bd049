#include "docker/generator.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>

#include "core/strings.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using tavrik::testing::TempDir;

namespace {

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

std::string run(const std::string& cmd, int* rc = nullptr) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = ::pclose(p);
  if (rc) *rc = status;
  return out;
}

domain::Site site(const fs::path& dir, std::string name, std::string php) {
  domain::Site s;
  s.Name = std::move(name);
  s.PHPVersion = std::move(php);
  s.Path = dir.string();
  return s;
}

TEST(DockerGenerator, WritesTheExactFilesAndReplacesThem) {
  ::unsetenv("TAVRIK_DOCKER_DB_PASSWORD");
  TempDir tmp("docker");
  docker::Generator gen("kwpz");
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
  EXPECT_EQ(compose.find("shop"), std::string::npos);
}

TEST(DockerGenerator, PasswordSettingAndWriteFailures) {
  ::setenv("TAVRIK_DOCKER_DB_PASSWORD", "s3cret", 1);
  EXPECT_EQ(docker::databasePassword(), "s3cret");
  auto compose = docker::Generator("root").Compose("shop");
  ::unsetenv("TAVRIK_DOCKER_DB_PASSWORD");
  ASSERT_TRUE(compose);
  EXPECT_NE(compose->find("      - DB_PASSWORD=s3cret\n"), std::string::npos);
  EXPECT_NE(compose->find("      MYSQL_PASSWORD: s3cret\n"), std::string::npos);
  EXPECT_NE(compose->find("      MYSQL_ROOT_PASSWORD: root\n"), std::string::npos);

  TempDir tmp("docker-fail");
  docker::Generator gen("kwpz");
  // A folder where the Dockerfile goes: nothing is written.
  fs::create_directories(tmp.path() / "a" / "Dockerfile");
  auto st = gen.Generate(site(tmp.path() / "a", "a", "8.2"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message,
            "write " + (tmp.path() / "a" / "Dockerfile").string() + ": is a directory");
  EXPECT_FALSE(fs::exists(tmp.path() / "a" / "docker-compose.yml"));
  // A folder where the compose file goes: the Dockerfile stays.
  fs::create_directories(tmp.path() / "b" / "docker-compose.yml");
  ASSERT_FALSE(gen.Generate(site(tmp.path() / "b", "b", "8.2")));
  EXPECT_EQ(*files::readFile(tmp.path() / "b" / "Dockerfile"), kDockerfile82);
}

// What docker-compose reads from the file: its normalised configuration, then the passwords of
// its environments, through Python's YAML reader. docker-compose writes "$" as "$$" in its
// output, as in its input.
std::vector<std::string> composePasswords(const fs::path& dir) {
  int rc = 0;
  std::string config = run("cd '" + dir.string() + "' && docker-compose config 2>&1", &rc);
  EXPECT_EQ(rc, 0) << config;
  ::setenv("TAVRIK_TEST_CONFIG", config.c_str(), 1);
  std::string values =
      run("python3 -c 'import os, yaml; s = yaml.safe_load(os.environ[\"TAVRIK_TEST_CONFIG\"])"
          "[\"services\"]; print(s[\"app\"][\"environment\"][\"DB_PASSWORD\"], "
          "s[\"db\"][\"environment\"][\"MYSQL_PASSWORD\"], "
          "s[\"db\"][\"environment\"][\"MYSQL_ROOT_PASSWORD\"], sep=\"\\0\", end=\"\")'");
  ::unsetenv("TAVRIK_TEST_CONFIG");
  return strings::split(values, '\0');
}

TEST(DockerGenerator, ComposeAcceptsTheFileAndReadsPasswordsBackUnchanged) {
  ASSERT_FALSE(platform::lookPath("docker-compose").empty()) << "scripts/setup.sh installs it";
  // Database password, root password: plain ones, then ones YAML or compose would misread.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"pladon", "kwpz"}, {"pa$word: #x", "yes"}, {"'q\"\nx", "-dash"}};
  for (const auto& [db, root] : cases) {
    TempDir tmp("docker-compose");
    ASSERT_TRUE(docker::Generator(root, db).Generate(site(tmp.path(), "shop", "8.3")));
    const std::string dbRead = strings::replaceAll(db, "$", "$$");
    const std::string rootRead = strings::replaceAll(root, "$", "$$");
    EXPECT_EQ(composePasswords(tmp.path()), (std::vector<std::string>{dbRead, dbRead, rootRead}))
        << db << " " << root;
  }
}

}  // namespace
