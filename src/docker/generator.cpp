#include "docker/generator.hpp"

#include <array>
#include <filesystem>
#include <utility>
#include <vector>

#include "core/strings.hpp"
#include "domain/json.hpp"
#include "domain/php.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace tavrik::docker {

namespace {

const char* const kDockerfile = R"__(FROM php:{{.PHPVersion}}-fpm-alpine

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
)__";

const char* const kCompose = R"__(version: '3.8'

services:
  app:
    build: .
    container_name: {{.Name}}_app
    restart: unless-stopped
    working_dir: /var/www/html
    volumes:
      - ./:/var/www/html
    environment:
      - DB_HOST=db
      - DB_DATABASE={{.Name}}
      - DB_USERNAME=tavrik
      - {{.DBPasswordEntry}}
    networks:
      - tavrik-net

  web:
    image: nginx:alpine
    container_name: {{.Name}}_web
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
    container_name: {{.Name}}_db
    restart: unless-stopped
    environment:
      MYSQL_DATABASE: {{.Name}}
      MYSQL_USER: tavrik
      MYSQL_PASSWORD: {{.DBPassword}}
      MYSQL_ROOT_PASSWORD: {{.RootPassword}}
    volumes:
      - db_data:/var/lib/mysql
    networks:
      - tavrik-net

networks:
  tavrik-net:
    driver: bridge

volumes:
  db_data:
)__";

// Fills "{{.Field}}" places with the given values.
Result<std::string> fill(std::string text,
                         const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [field, value] : values)
    text = strings::replaceAll(text, "{{." + field + "}}", value);
  return text;
}

bool needsQuotes(std::string_view v) {
  if (v.empty()) return true;
  static constexpr std::string_view kLeading = "-?:,[]{}#&*!|>'\"%@` \t";
  if (kLeading.find(v.front()) != std::string_view::npos) return true;
  if (v.back() == ' ' || v.back() == '\t' || v.back() == ':') return true;
  if (v.find(": ") != std::string_view::npos || v.find(" #") != std::string_view::npos ||
      v.find(":\t") != std::string_view::npos || v.find("\t#") != std::string_view::npos)
    return true;
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7f) return true;
  static constexpr std::array<std::string_view, 12> kTyped = {
      "true", "false", "yes", "no", "on", "off", "y", "n", "null", "~", ".nan", ".inf"};
  const std::string lower = strings::toLower(v);
  for (auto word : kTyped)
    if (lower == word) return true;
  return false;
}

}  // namespace

std::string databasePassword() {
  return platform::environmentValue("TAVRIK_DOCKER_DB_PASSWORD", "pladon");
}

std::string composeScalar(std::string_view value) {
  std::string v = strings::replaceAll(std::string(value), "$", "$$");
  return needsQuotes(v)
             ? nlohmann::json(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
             : v;
}

Generator::Generator(std::string rootPassword, std::string dbPassword)
    : rootPassword_(std::move(rootPassword)), dbPassword_(std::move(dbPassword)) {}

Result<std::string> Generator::Dockerfile(const std::string& phpVersion) const {
  return fill(kDockerfile, {{"PHPVersion", domain::phpVersionOrDefault(phpVersion)}});
}

Result<std::string> Generator::Compose(const std::string& name) const {
  return fill(kCompose, {{"Name", name},
                         {"DBPasswordEntry", composeScalar("DB_PASSWORD=" + dbPassword_)},
                         {"DBPassword", composeScalar(dbPassword_)},
                         {"RootPassword", composeScalar(rootPassword_)}});
}

Status Generator::Generate(const domain::Site& site) const {
  auto dockerfile = Dockerfile(site.PHPVersion);
  if (!dockerfile) return fail(dockerfile.error());
  auto compose = Compose(site.Name);
  if (!compose) return fail(compose.error());
  const std::filesystem::path dir(site.Path);
  if (auto st = files::writeFile(dir / "Dockerfile", *dockerfile); !st) return st;
  return files::writeFile(dir / "docker-compose.yml", *compose);
}

}  // namespace tavrik::docker
