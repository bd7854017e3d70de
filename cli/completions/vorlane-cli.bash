# bash completion for vorlane-cli. Its options are those of `vorlane-cli --help`; the
# options_documented test keeps the two in step.

_vorlane_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD-1]}
  # Formats that are compressed already, the usual candidates for -e.
  local extensions="7z avi bz2 flac gz heic jpeg jpg m4a mkv mov mp3 mp4 ogg png rar webm webp xz zip zst"
  case $prev in
    -o|--backup-dir)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return ;;
    --exclude-dir)
      # Folder names, comma-separated: offer the folders here for the last one.
      local head="" last=$cur
      [[ $cur == *,* ]] && head=${cur%,*}, last=${cur##*,}
      mapfile -t COMPREPLY < <(compgen -P "$head" -d -- "$last")
      return ;;
    -e|--exclude)
      local head="" last=$cur
      [[ $cur == *,* ]] && head=${cur%,*}, last=${cur##*,}
      mapfile -t COMPREPLY < <(compgen -P "$head" -W "$extensions" -- "$last")
      return ;;
    --level)
      mapfile -t COMPREPLY < <(compgen -W "$(echo {1..15})" -- "$cur")
      return ;;
    -j|--jobs)
      mapfile -t COMPREPLY < <(compgen -W "1 2 4 8 16 $(nproc 2>/dev/null)" -- "$cur")
      return ;;
  esac
  if [[ $cur == -* ]]; then
    local options="-h --help -n --dry-run -r --restore -R --recursive -e --exclude --exclude-dir
      -b --backup --no-backup -o --backup-dir --list-backups --json -q --quiet -v --verbose
      --include-shared --level --recompress --estimate --verify --no-progress
      -j --jobs"
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    return
  fi
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -F _vorlane_cli vorlane-cli
