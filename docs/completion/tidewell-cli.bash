# bash completion for tidewell-cli: its options, the commands of -c, and the
# controls and buttons those commands name.

_tidewell_cli_options='-c --set -H --header -o --origin --user-agent -s --protocol
  --no-compression --ca -k --insecure --cert --key --key-password
  --key-password-file --proxy --no-proxy --auth -L --location --ping-interval
  --ping-timeout --reconnect -w --wait --strict --echo --junit --tap --output
  --raw --timestamps --pings --no-pings --pretty -h --help --version'
_tidewell_cli_commands='set click show wait await ping close frame fragment
  fragmenthex texthex sendfile quit connect stop send sendhex hex2text hex2bytes
  room bilibili douyu pinduoduo'
_tidewell_cli_controls='组合框_ws地址 编辑框_发送内容 编辑框_房间ID 编辑框_斗鱼房间ID
  编辑框_日志 标签13'
_tidewell_cli_buttons='按钮_连接 按钮_停止 按钮_发送消息 按钮_发送binary字节消息
  按钮_哔哩哔哩弹屏一键监控 按钮_拼多多直播人气 按钮_哔哩哔哩弹屏一键监控1
  按钮_16进制转文本 按钮_16进制转字节集'
_tidewell_cli_settings='BILIBILI_DANMAKU_ENDPOINT= BILIBILI_ROOM_CONFIG_URL=
  DOUYU_DANMAKU_ENDPOINT= PINDUODUO_LIVE_ENDPOINT='

# The command of a -c argument: its name, then for set, show and click the
# name of a control or button. The argument is one word, quoted by the user
# ("-c 'click 按"), so candidates are whole "COMMAND NAME" texts.
_tidewell_cli_command() {
    local cur=$1 quote=
    case $cur in
        \'* | \"*) quote=${cur:0:1} cur=${cur:1} ;;
    esac
    local command=${cur%% *} names=
    if [[ $cur != *' '* ]]; then
        COMPREPLY=($(compgen -W "$_tidewell_cli_commands" -- "$cur"))
        return
    fi
    case $command in
        set | show) names=$_tidewell_cli_controls ;;
        click) names="$_tidewell_cli_buttons" ;;
        *) return ;;
    esac
    local list name
    list=$(printf '%s\n' $names)
    local IFS=$'\n'
    COMPREPLY=()
    for name in $(compgen -W "$list" -- "${cur#* }"); do
        COMPREPLY+=("$quote$command $name$quote")
    done
}

_tidewell_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    case $prev in
        -c)
            _tidewell_cli_command "$cur"
            return
            ;;
        --set)
            compopt -o nospace 2>/dev/null
            COMPREPLY=($(compgen -W "$_tidewell_cli_settings" -- "$cur"))
            return
            ;;
        --ca)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --cert | --key | --key-password-file | --junit)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --output)
            COMPREPLY=($(compgen -W 'log messages jsonl' -- "$cur"))
            return
            ;;
        --timestamps)
            COMPREPLY=($(compgen -W 'ms' -- "$cur"))
            return
            ;;
        --proxy)
            COMPREPLY=($(compgen -W 'http://' -- "$cur"))
            compopt -o nospace 2>/dev/null
            return
            ;;
        -H | --header | -o | --origin | --user-agent | -s | --protocol | --key-password | --auth | \
            --ping-interval | --ping-timeout | -w | --wait)
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$_tidewell_cli_options" -- "$cur"))
    elif [[ $cur == w* ]]; then
        compopt -o nospace 2>/dev/null
        COMPREPLY=($(compgen -W 'ws:// wss://' -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

complete -F _tidewell_cli tidewell-cli
