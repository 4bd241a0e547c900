# fish completion for skelvane: the program itself says what may come next.
function __skelvane_complete
    set -l tokens (commandline -opc)
    $tokens[1] __complete $tokens[2..-1] (commandline -ct) 2>/dev/null
end
complete -c skelvane -f -a '(__skelvane_complete)'
