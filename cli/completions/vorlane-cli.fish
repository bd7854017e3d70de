# fish completion for vorlane-cli. Its options are those of `vorlane-cli --help`; the
# options_documented test keeps the two in step. An option's value is the next word.

# Formats that are compressed already, the usual candidates for -e.
set -l extensions 7z avi bz2 flac gz heic jpeg jpg m4a mkv mov mp3 mp4 ogg png rar webm webp xz zip zst

complete -c vorlane-cli -s h -l help -d 'Show the usage text and exit'
complete -c vorlane-cli -s n -l dry-run -d 'Preview without modifying files or creating backups'
complete -c vorlane-cli -s r -l restore -d 'Restore from the backup directory or decompress in place'
complete -c vorlane-cli -s R -l recursive -d 'Process the files inside folders'
complete -c vorlane-cli -s e -l exclude -x -a "$extensions" -d 'Leave out files with these extensions'
complete -c vorlane-cli -l exclude-dir -x -a '(__fish_complete_directories (commandline -ct))' -d 'Leave out folders with these names'
complete -c vorlane-cli -s b -l backup -d 'Keep a backup before compressing (default)'
complete -c vorlane-cli -l no-backup -d 'Compress without keeping a backup'
complete -c vorlane-cli -s o -l backup-dir -x -a '(__fish_complete_directories (commandline -ct))' -d 'Keep backups in this directory'
complete -c vorlane-cli -l list-backups -d 'List the items in the backup directory and exit'
complete -c vorlane-cli -l json -d 'Write JSON lines and a JSON summary'
complete -c vorlane-cli -s q -l quiet -d 'Print the summary only'
complete -c vorlane-cli -s v -l verbose -d 'Show skipped items, backup paths, target paths'
complete -c vorlane-cli -l include-shared -d 'Also compress data shared with snapshots or copies'
complete -c vorlane-cli -l level -x -a '(seq 1 15)' -d 'Compression level (zstd)'
complete -c vorlane-cli -l recompress -d 'Compress already compressed files again'
complete -c vorlane-cli -l estimate -d 'Forecast the size after compression (implies --dry-run)'
complete -c vorlane-cli -l verify -d 'Read back each file compressed in place and compare'
complete -c vorlane-cli -l no-progress -d 'Show no progress line on the terminal'
complete -c vorlane-cli -s j -l jobs -x -a '1 2 4 8 16' -d 'Files compressed or restored at once'
