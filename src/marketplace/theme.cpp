// WordPress niche themes: fixed niche texts rendered into ten theme files.

#include "marketplace/theme.hpp"

#include "core/strings.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "text/template.hpp"

namespace tavrik::marketplace {

namespace fs = std::filesystem;

// Turns the record into the data a theme template renders: each field under its own name, in
// declaration order, with Items as a list of objects holding Name, Desc, Price and Title. A
// template reaches values only through these keys, so a renamed key here silently changes what the
// templates see.
domain::ordered_json toJson(const NicheThemeData& d) {
  // Starting from an explicit empty array keeps Items a list even when the record has no items, so
  // a range over it renders nothing instead of meeting a null.
  domain::ordered_json items = domain::ordered_json::array();
  for (const auto& it : d.Items)
    items.push_back(
        {{"Name", it.Name}, {"Desc", it.Desc}, {"Price", it.Price}, {"Title", it.Title}});
  return {{"Slug", d.Slug},
          {"SiteName", d.SiteName},
          {"Display", d.Display},
          {"AccentText", d.AccentText},
          {"AccentBg", d.AccentBg},
          {"AccentBorder", d.AccentBorder},
          {"HeroKicker", d.HeroKicker},
          {"Tagline", d.Tagline},
          {"HeroSub", d.HeroSub},
          {"AboutTitle", d.AboutTitle},
          {"AboutBody", d.AboutBody},
          {"ShowcaseTitle", d.ShowcaseTitle},
          {"ShowcaseSub", d.ShowcaseSub},
          {"ShowcaseLabel", d.ShowcaseLabel},
          {"Items", std::move(items)},
          {"HoursTitle", d.HoursTitle},
          {"HoursLine1", d.HoursLine1},
          {"HoursLine2", d.HoursLine2},
          {"HoursLine3", d.HoursLine3},
          {"CTATitle", d.CTATitle},
          {"CTASub", d.CTASub},
          {"CTABtn", d.CTABtn},
          {"NavOne", d.NavOne},
          {"NavTwo", d.NavTwo},
          {"FirstHref", d.FirstHref},
          {"SecondHref", d.SecondHref}};
}

// Overwrites only the texts this niche names; Slug, SiteName, ShowcaseSub and the navigation
// fields keep whatever the caller set, so it is meant to run after the defaults are filled in.
void applyRestaurantNiche(NicheThemeData& d) {
  d.Display = "Gourmet Bistro & Cafe";
  d.AccentText = "text-amber-400";
  d.AccentBg = "bg-amber-400/10";
  d.AccentBorder = "border-amber-400/30";
  d.HeroKicker = "Farm-to-table · Est. 2012";
  d.Tagline = "Seasonal plates, handcrafted coffee and a warm table waiting for you.";
  d.HeroSub =
      "Enjoy small-batch local dishes in a cosy, modern bistro. Reserve your table online in "
      "seconds.";
  d.AboutTitle = "Our Story";
  d.AboutBody =
      "We source from local farms, bake our bread daily and pour honest coffee. Every plate tells "
      "the story of our kitchen's passion.";
  d.ShowcaseTitle = "The Menu";
  d.ShowcaseLabel = "Kitchen Specials";
  d.HoursTitle = "Opening Hours";
  d.HoursLine1 = "Tue – Thu: 12:00 – 22:00";
  d.HoursLine2 = "Fri – Sat: 12:00 – 23:00";
  d.HoursLine3 = "Sun: 13:00 – 21:00";
  d.CTATitle = "Book your table";
  d.CTASub = "Reserve now — we'll keep a seat warm for you.";
  d.CTABtn = "Book a Table";
  // Six menu entries in Name, Desc, Price, Title order; the Title holds the course label such as
  // "Mains", and the front page shows one card per entry.
  d.Items = {
      {"Grilled Ribeye Steak", "Char-grilled, herb butter, crushed potatoes, red wine jus.", "$38",
       "Mains"},
      {"Truffle Risotto", "Carnaroli rice, slow-cooked mushrooms, aged parmesan.", "$26", "Mains"},
      {"Seared Salmon", "Crisp skin, fennel & orange salad, lemon caper dressing.", "$29", "Mains"},
      {"Wood-Fired Pizza", "48-hour dough, San Marzano tomatoes, fresh basil.", "$18", "Kitchen"},
      {"Heirloom Bruschetta", "Ripe tomatoes, basil oil, toasted sourdough.", "$12", "Starters"},
      {"Tiramisu Classico", "Espresso-soaked savoiardi, mascarpone cream.", "$9", "Desserts"},
  };
}

// Like the restaurant niche, it leaves ShowcaseSub and the navigation to buildNicheThemeData; its
// four items are room types priced per night.
void applyHotelNiche(NicheThemeData& d) {
  d.Display = "Grand Resort & Boutique Hotel";
  d.AccentText = "text-sky-400";
  d.AccentBg = "bg-sky-400/10";
  d.AccentBorder = "border-sky-400/30";
  d.HeroKicker = "Luxury stays · Waterfront";
  d.Tagline = "Refined rooms, breathtaking views and effortless hospitality.";
  d.HeroSub =
      "Unwind in elegantly appointed suites with spa, pool and fine dining — book your perfect "
      "stay online.";
  d.AboutTitle = "The Experience";
  d.AboutBody =
      "From sunrise yoga to sunset cocktails, our resort is designed around you. Every suite is a "
      "retreat, every meal a celebration, every day a memory.";
  d.ShowcaseTitle = "Rooms & Suites";
  d.ShowcaseLabel = "Accommodation";
  d.HoursTitle = "Reservations";
  d.HoursLine1 = "Check-in: from 15:00";
  d.HoursLine2 = "Check-out: until 11:00";
  d.HoursLine3 = "Concierge: 24 / 7";
  d.CTATitle = "Plan your stay";
  d.CTASub = "Check availability and reserve your room in minutes.";
  d.CTABtn = "Book a Stay";
  d.Items = {
      {"Garden Double", "Queen bed, garden terrace, breakfast included.", "$139 / night",
       "Classic"},
      {"Deluxe King Suite", "King bed, sea-view balcony, private lounge.", "$189 / night",
       "Deluxe"},
      {"Family Ocean Suite", "Two bedrooms, connecting doors, large terrace.", "$249 / night",
       "Family"},
      {"Penthouse Presidential", "Rooftop, plunge pool, butler service.", "$499 / night",
       "Signature"},
  };
}

// Replaces the same set of texts as the other niches; its four items are the plans, from a free
// trial up to the top tier.
void applySaasNiche(NicheThemeData& d) {
  d.Display = "Tech SaaS & Agency Hub";
  d.AccentText = "text-indigo-400";
  d.AccentBg = "bg-indigo-400/10";
  d.AccentBorder = "border-indigo-400/30";
  d.HeroKicker = "Modern software · Transparent pricing";
  d.Tagline = "Ship faster with tools your whole team will love.";
  d.HeroSub =
      "Compare features, choose a plan and start scaling today. Simple, secure and built for "
      "growth.";
  d.AboutTitle = "About the Product";
  d.AboutBody =
      "We build software that removes friction. Our platform streamlines workflow, surfaces "
      "actionable insights and grows with your organisation.";
  d.ShowcaseTitle = "Pricing";
  d.ShowcaseLabel = "Choose your plan";
  d.HoursTitle = "Support";
  d.HoursLine1 = "Email: Mon – Fri, 9:00 – 18:00";
  d.HoursLine2 = "Live chat: 24 / 5";
  d.HoursLine3 = "Knowledge base: always open";
  d.CTATitle = "Ready to scale?";
  d.CTASub = "Start your free trial or talk to sales.";
  d.CTABtn = "Get Started";
  d.Items = {
      {"Free Trial", "Full feature set for 14 days. No card required.", "$0", "Getting started"},
      {"Starter", "Up to 5 seats, core features, email support.", "$29 / mo", "Small teams"},
      {"Growth", "Unlimited seats, automation, priority support.", "$79 / mo", "Popular"},
      {"Enterprise", "SSO, dedicated success manager, SLA.", "$199 / mo", "Scale"},
  };
}

// Builds the record in three steps: common defaults, the slug, then the niche overrides plus
// navigation. Because the niche functions run last, any text they set wins and any they leave
// alone keeps its default; wp-saas, for example, keeps the default ShowcaseSub.
NicheThemeData buildNicheThemeData(std::string_view id, const std::string& siteName) {
  NicheThemeData d;
  d.SiteName = siteName;
  d.HeroKicker = "Handcrafted by TavrikServer";
  d.Tagline = "A beautiful, modern web presence, provisioned and ready to personalise.";
  d.HeroSub =
      "This starter site was scaffolded automatically by TavrikServer, complete with styled pages "
      "and plugins.";
  d.AboutTitle = "Welcome";
  d.AboutBody =
      "This starter was created for you by TavrikServer. Your pages, theme and plugins are "
      "installed and ready — open the WordPress dashboard to edit any content and make it truly "
      "yours.";
  d.ShowcaseSub = "A practical, high-converting layout baked into your theme.";
  d.HoursTitle = "Hours";
  d.HoursLine1 = "Mon – Sat: 9:00 – 18:00";
  d.HoursLine2 = "Sunday: closed";
  d.HoursLine3 = "Online booking: 24 / 7";
  d.CTATitle = "Get in touch";
  d.CTASub = "We'd love to hear from you. Reach out any time.";
  d.CTABtn = "Contact Us";

  // Strips one leading "wp-" only: "wp-blog" gives "blog" and the slug "tavrik-blog", while
  // "xwp-blog" keeps its full id and becomes "tavrik-xwp-blog". A bare "restaurant" gets the same
  // slug as "wp-restaurant" but takes the generic branch below.
  const std::string_view bare = strings::hasPrefix(id, "wp-") ? id.substr(3) : id;
  d.Slug = "tavrik-" + std::string(bare);

  // The four literals are copied into the record's strings by setNav, which writes into d by
  // reference.
  struct Nav {
    const char *one, *two, *first, *second;
  };
  auto setNav = [&d](Nav n) {
    d.NavOne = n.one;
    d.NavTwo = n.two;
    d.FirstHref = n.first;
    d.SecondHref = n.second;
  };
  // Niches are matched on the full id, prefix included.
  if (id == "wp-restaurant") {
    applyRestaurantNiche(d);
    setNav({"Menu", "Book a Table", "/menu/", "/book-a-table/"});
  } else if (id == "wp-hotel") {
    applyHotelNiche(d);
    // The niche bootstrap creates the hotel's booking page ("Book a Stay") at /book-a-table/.
    setNav({"Rooms", "Book a Stay", "/rooms/", "/book-a-table/"});
  } else if (id == "wp-saas") {
    applySaasNiche(d);
    // The second link goes to the contact page, not a booking page.
    setNav({"Pricing", "Start Free", "/pricing/", "/contact/"});
  } else {
    // Any other id: the display name is the bare id, the accent classes stay empty, and the other
    // texts keep the defaults set above.
    d.Display = std::string(bare);
    d.ShowcaseTitle = "Highlights";
    d.ShowcaseLabel = "Featured";
    setNav({"About", "Contact", "/about/", "/contact/"});
    // Three generic cards that use a star as their price and share the label "Value".
    d.Items = {
        {"Feature One", "Everything you need to impress your visitors.", "★", "Value"},
        {"Feature Two", "Clean, responsive, and fast out of the box.", "★", "Value"},
        {"Feature Three", "Easy to extend and personalise.", "★", "Value"},
    };
  }
  return d;
}

// Built once on first call and returned by reference, so callers get the same ten names in the
// same order every time, with nothing copied.
const std::vector<std::string>& themeFiles() {
  static const std::vector<std::string> kFiles = {
      "style.css",        "functions.php",      "header.php",
      "footer.php",       "index.php",          "page.php",
      "front-page.php",   "template-about.php", "template-contact.php",
      "template-book.php"};
  return kFiles;
}

// Creates the folder first, then parses and renders, and writes only if both succeed; a bad
// template therefore leaves no file at path, though the folder may already exist. Each failing
// step's error is handed back as the result.
Status renderTemplateFile(const fs::path& path, std::string_view templateText,
                          const domain::ordered_json& data) {
  if (auto st = files::makeDirs(path.parent_path()); !st) return st;
  // The template is named after the file's base name, so a parse error on a/b.php mentions
  // "template b.php".
  auto tmpl = text::Template::Parse(platform::pathToUtf8(path.filename()), templateText);
  if (!tmpl) return fail(tmpl.error());
  auto out = tmpl->Render(data);
  if (!out) return fail(out.error());
  return files::writeFile(path, *out);
}

}  // namespace tavrik::marketplace
