// Shell completion scripts, generated from the command table: command names first, then the
// options of the command being typed; where a command takes a SITE, the names of the sites the
// running server lists.

#include <string>

#include "cli/commands.hpp"

namespace tavrik::cli {

namespace {

// A command takes a site when its usage text begins with "SITE"; the generated scripts use this
// flag to offer site names for the first word after such a command.
bool takesSite(const Command& c) { return c.usage.starts_with("SITE"); }

std::string names() {
  std::string out;
  // The separator is added only once `out` already holds a name, so there is no leading space:
  // commands "sites" and "create" give "sites create".
  for (const auto& c : commands()) out += (out.empty() ? "" : " ") + c.name;
  return out;
}

std::string optionWords(const Command& c) {
  // "--help" always comes first, then each option with a "--" prefix: options "php" and "force"
  // give "--help --php --force".
  std::string out = "--help";
  for (const auto& o : c.options) out += " --" + o.name;
  return out;
}

// One `case` arm per command for bash and zsh: its option words, between `open` and `close`
// (quotes for a bash word, parentheses for a zsh array), and whether it takes a site.
std::string shellCases(const char* open, const char* close) {
  std::string cases;
  // Each arm sets both `opts` and `site` for the typed command. Bash gets `opts="--help --php"`,
  // one word that compgen -W splits. Zsh gets `opts=(--help --php)`, an array, so `compadd --
  // $opts` adds each option separately.
  for (const auto& c : commands())
    cases += "    " + c.name + ") opts=" + open + optionWords(c) + close +
             "; site=" + (takesSite(c) ? "1" : "0") + " ;;\n";
  return cases;
}

std::string bash() {
  const std::string cases = shellCases("\"", "\"");
  // At word 1 the script offers command names. Past it, the case arm for the typed command fills
  // `opts` and `site`, and an unknown command keeps the empty defaults. A word starting with "-"
  // completes from `opts`. Word 2 of a site command completes from `tavrik sites`, skipping its
  // header line with tail -n +2 and keeping the first space-separated field.
  return "# bash completion for tavrik; load with: source <(tavrik completion bash)\n"
         "_tavrik() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} opts= site=0\n"
         "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
         "    COMPREPLY=($(compgen -W \"" +
         names() +
         "\" -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  case ${COMP_WORDS[1]} in\n" +
         cases +
         "  esac\n"
         "  if [[ $cur == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
         "  elif [ \"$site\" = 1 ] && [ \"$COMP_CWORD\" -eq 2 ]; then\n"
         "    COMPREPLY=($(compgen -W \"$(tavrik sites 2>/dev/null | tail -n +2 | cut -d' ' -f1)\" "
         "-- \"$cur\"))\n"
         "  fi\n"
         "}\n"
         "complete -F _tavrik tavrik\n";
}

std::string zsh() {
  const std::string cases = shellCases("(", ")");
  // In zsh, CURRENT counts the command itself from 1, so CURRENT == 2 is the command word and
  // CURRENT == 3 its first argument, matching bash's COMP_CWORD 1 and 2. The (f) flag splits the
  // site list at line feeds.
  return "#compdef tavrik\n"
         "# zsh completion for tavrik; load with: source <(tavrik completion zsh)\n"
         "_tavrik() {\n"
         "  local -a opts; local site=0\n"
         "  if (( CURRENT == 2 )); then\n"
         "    compadd -- " +
         names() +
         "\n"
         "    return\n"
         "  fi\n"
         "  case ${words[2]} in\n" +
         cases +
         "  esac\n"
         "  if [[ ${words[CURRENT]} == -* ]]; then\n"
         "    compadd -- $opts\n"
         "  elif (( site == 1 && CURRENT == 3 )); then\n"
         "    compadd -- ${(f)\"$(tavrik sites 2>/dev/null | tail -n +2 | cut -d' ' -f1)\"}\n"
         "  fi\n"
         "}\n"
         "compdef _tavrik tavrik\n";
}

std::string powershell() {
  std::string cases;
  for (const auto& c : commands()) {
    std::string opts;
    // PowerShell needs quoted, comma-separated array items, so this loop builds its own arms and
    // does not use shellCases. Options "php" and "force" give "@('--help','--php','--force')".
    for (const auto& o : c.options) opts += ",'--" + o.name + "'";
    cases += "        '" + c.name + "' { $opts = @('--help'" + opts + "); $site = $" +
             (takesSite(c) ? "true" : "false") + " }\n";
  }
  std::string list;
  for (const auto& c : commands()) list += (list.empty() ? "'" : ",'") + c.name + "'";
  return "# PowerShell completion for tavrik; load with:\n"
         "#   tavrik completion powershell | Out-String | Invoke-Expression\n"
         "Register-ArgumentCompleter -Native -CommandName tavrik,tavrik.exe -ScriptBlock {\n"
         "    param($wordToComplete, $commandAst, $cursorPosition)\n"
         "    $words = @($commandAst.CommandElements | ForEach-Object { $_.ToString() })\n"
         "    $position = $words.Count\n"
         "    if ($wordToComplete -ne '') { $position-- }\n"
         "    if ($position -le 1) {\n"
         "        $candidates = @(" +
         list +
         ")\n"
         "    } else {\n"
         "        $opts = @('--help'); $site = $false\n"
         "        switch ($words[1]) {\n" +
         cases +
         "        }\n"
         "        if ($wordToComplete.StartsWith('-')) { $candidates = $opts }\n"
         "        elseif ($site -and $position -eq 2) {\n"
         "            $candidates = @(tavrik sites 2>$null | Select-Object -Skip 1 |"
         " ForEach-Object { ($_ -split '\\s+')[0] })\n"
         "        } else { $candidates = @() }\n"
         "    }\n"
         "    $candidates | Where-Object { $_ -like \"$wordToComplete*\" } | ForEach-Object {\n"
         "        [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', "
         "$_)\n"
         "    }\n"
         "}\n";
}

}  // namespace

std::string completionScript(const std::string& shell) {
  if (shell == "bash") return bash();
  if (shell == "zsh") return zsh();
  if (shell == "powershell" || shell == "pwsh") return powershell();
  // "pwsh" is accepted as another name for powershell; any other shell name yields an empty
  // string.
  return "";
}

}  // namespace tavrik::cli
