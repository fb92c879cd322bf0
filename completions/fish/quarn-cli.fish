# fish completion for quarn-cli.
set -l commands list extract test create recover self-test
complete -c quarn-cli -f
complete -c quarn-cli -n "not __fish_seen_subcommand_from $commands" -a list -d 'List an archive'
complete -c quarn-cli -n "not __fish_seen_subcommand_from $commands" -a extract -d 'Extract into a folder'
complete -c quarn-cli -n "not __fish_seen_subcommand_from $commands" -a test -d 'Verify every entry'
complete -c quarn-cli -n "not __fish_seen_subcommand_from $commands" -a create -d 'Create a new ZIP'
complete -c quarn-cli -n "not __fish_seen_subcommand_from $commands" -a recover -d 'Abandon an interrupted reclaim run'
complete -c quarn-cli -n "not __fish_seen_subcommand_from $commands" -a self-test -d 'Build, reclaim and verify a ZIP'
complete -c quarn-cli -n "not __fish_seen_subcommand_from $commands" -s h -l help -d 'Print help'
complete -c quarn-cli -n "not __fish_seen_subcommand_from $commands" -s V -l version -d 'Print the version'

complete -c quarn-cli -n "__fish_seen_subcommand_from $commands" -l help -d 'Print help'
complete -c quarn-cli -n "__fish_seen_subcommand_from list" -s l -l long -d 'Exact sizes, method, date, CRC-32, totals'
complete -c quarn-cli -n "__fish_seen_subcommand_from list extract test create" -l json -d 'Print one JSON object'
complete -c quarn-cli -n "__fish_seen_subcommand_from extract test create" -s q -l quiet -d 'No progress line and no summary'
complete -c quarn-cli -n "__fish_seen_subcommand_from list" -s q -l quiet -d 'Only the entries, without the summary'
complete -c quarn-cli -n "__fish_seen_subcommand_from extract" -l reclaim -d 'Shrink the ZIP after every verified file'
complete -c quarn-cli -n "__fish_seen_subcommand_from extract" -s O -l to-stdout -d 'Write the members to standard output'
complete -c quarn-cli -n "__fish_seen_subcommand_from extract test" -l include -x -d 'Only entries matching GLOB'
complete -c quarn-cli -n "__fish_seen_subcommand_from extract test create" -l exclude -x -d 'Leave out entries matching GLOB'
complete -c quarn-cli -n "__fish_seen_subcommand_from create" -l level -x -a '0 1 2 3 4 5 6 7 8 9' -d 'Deflate level'
complete -c quarn-cli -n "__fish_seen_subcommand_from create" -l reproducible -d 'Fixed times and modes: the same files give the same bytes'
complete -c quarn-cli -n "__fish_seen_subcommand_from create" -s C -l directory -x -a '(__fish_complete_directories)' -d 'Read the sources from DIR'
complete -c quarn-cli -n "__fish_seen_subcommand_from recover" -l abandon -d 'Remove the recovery journal, keeping what the run left'
complete -c quarn-cli -n "__fish_seen_subcommand_from recover" -s y -l yes -d 'Do not ask for confirmation'
# Archives, folders and sources are files.
complete -c quarn-cli -n "__fish_seen_subcommand_from $commands" -F
