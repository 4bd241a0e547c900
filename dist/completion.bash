# bash completion for skelvane: the program itself says what may come next.
_skelvane() {
  local -a words
  local cword
  if declare -F _get_comp_words_by_ref >/dev/null; then
    # Keeps --flag=value and URLs in one word, as the program reads them.
    _get_comp_words_by_ref -n =: -w words -i cword
  else
    # COMP_WORDS splits at ":" and "="; the line up to the cursor, split at blanks, does not.
    local line=${COMP_LINE:0:COMP_POINT}
    read -ra words <<<"$line"
    [[ -z $line || $line == *[[:blank:]] ]] && words+=("")
    cword=$((${#words[@]} - 1))
  fi
  # The candidates already match the word; compgen -W would expand what the service named.
  mapfile -t COMPREPLY < <("${words[0]}" __complete "${words[@]:1:cword}" 2>/dev/null)
  return 0
}
complete -F _skelvane skelvane
