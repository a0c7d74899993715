# bash completion for orvex-lookout                                    -*- shell-script -*-
# Stands alone: it uses none of bash-completion's helpers, so that sourcing it is enough.

_orvex_lookout() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # --color=WHEN: bash splits the word at '=', so the option stands two words back.
  if [[ $prev == = && COMP_CWORD -gt 1 ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $cur == =* ]]; then
    prev=$prev cur=${cur#=}
  fi

  local options="-h --help -V --version -S --since -U --until -d --days-back -t --today
    -a --all -n --count -f --follow -F --follow-name -p --priority -s --source -o --format
    -m --more-info -r --raw --iso-date -g --grep -w --where --case-sensitive --reverse --last
    --rotated --json --csv --tsv --fields --by -A --after-context -B --before-context -C --context
    --stats --color --nocolor --no-color -j --jobs --no-pager --list-types --settings-dir --slack
    --utc --tz --flat --from"

  case $prev in
    -p | --priority)
      # A comma-separated list or a range: complete the last name written, and add no space,
      # so that a list or a range can go on after it.
      compopt -o nospace 2>/dev/null
      COMPREPLY=()
      # One dot after a name begins a range: "warning." becomes "warning..".
      if [[ $cur =~ (^|[^.])\.$ ]]; then
        COMPREPLY=("$cur.")
        return
      fi
      local last=${cur##*,}
      last=${last##*..}
      local head=${cur%"$last"}
      local name names=(emerg alert crit err warning notice info debug)
      for name in "${names[@]}"; do
        [[ $name == "$last"* ]] && COMPREPLY+=("$head$name")
      done
      return
      ;;
    --color)
      mapfile -t COMPREPLY < <(compgen -W "auto always never" -- "$cur")
      return
      ;;
    -S | --since | -U | --until)
      mapfile -t COMPREPLY < <(compgen -W "today yesterday now" -- "$cur")
      return
      ;;
    -o | --format)
      # The field after the last "%" of the expression written so far.
      local fields="%ISODATE %DATE %PRIORITY %HOST %PROGRAM %PID %source %type_en %name_en
        %type_ru %name_ru %user %uid %INPUT"
      local head=
      if [[ $cur == *%* ]]; then head=${cur%\%*}; fi
      compopt -o nospace 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -P "$head" -W "$fields" -- "${cur#"$head"}")
      return
      ;;
    -w | --where)
      # The fields of a log's events as --raw shows them, each followed by its operator.
      compopt -o nospace 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -W "user= uid= HOST= PROGRAM= PID= PRIORITY= source=
        type_en= name_en= type_ru= name_ru= ISODATE= DATE=" -- "$cur")
      return
      ;;
    --by)
      mapfile -t COMPREPLY < <(compgen -W "HOST user uid PROGRAM PID PRIORITY source type_en
        name_en type_ru name_ru" -- "$cur")
      return
      ;;
    --fields)
      # A comma-separated list: complete the last name written.
      local last=${cur##*,}
      local head=${cur%"$last"}
      local name names=(ISODATE HOST PRIORITY type name user uid PROGRAM PID source INPUT DATE)
      COMPREPLY=()
      compopt -o nospace 2>/dev/null
      for name in "${names[@]}"; do
        [[ $name == "$last"* ]] && COMPREPLY+=("$head$name")
      done
      return
      ;;
    --settings-dir)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
    --from)
      compopt -o nospace 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -W "clickhouse:// clickhouses://" -- "$cur")
      return
      ;;
    --slack)
      mapfile -t COMPREPLY < <(compgen -W "0 30s 15min 1h 2h 1d" -- "$cur")
      return
      ;;
    --tz)
      # The names of the time-zone database's files.
      local zones=${TZDIR:-/usr/share/zoneinfo}
      mapfile -t COMPREPLY < <(cd "$zones" 2>/dev/null && compgen -f -- "$cur")
      return
      ;;
    -d | --days-back | -n | --count | --last | -j | --jobs | -s | --source | -g | --grep | -A | \
      --after-context | -B | --before-context | -C | --context)
      COMPREPLY=()
      return
      ;;
  esac

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    return
  fi
  # FILE: an event log, a compressed log, a report archive or a folder of logs (and - for
  # standard input, written as it is).
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -F _orvex_lookout orvex-lookout
