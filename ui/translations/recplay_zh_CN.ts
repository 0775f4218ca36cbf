<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="zh_CN">
<context>
    <name>recplay::Reasons</name>
    <message>
        <source>Permission denied</source>
        <translation>没有权限</translation>
    </message>
    <message>
        <source>No such file or directory</source>
        <translation>文件或文件夹不存在</translation>
    </message>
    <message>
        <source>Not a directory</source>
        <translation>不是文件夹</translation>
    </message>
    <message>
        <source>Is a directory</source>
        <translation>是一个文件夹</translation>
    </message>
    <message>
        <source>Input/output error</source>
        <translation>读写错误</translation>
    </message>
    <message>
        <source>No space left on device</source>
        <translation>磁盘已满</translation>
    </message>
    <message>
        <source>File exists</source>
        <translation>文件已存在</translation>
    </message>
    <message>
        <source>Read-only file system</source>
        <translation>文件系统是只读的</translation>
    </message>
    <message>
        <source>Too many open files</source>
        <translation>打开的文件太多</translation>
    </message>
    <message>
        <source>Disk quota exceeded</source>
        <translation>超出磁盘配额</translation>
    </message>
    <message>
        <source>File name too long</source>
        <translation>文件名太长</translation>
    </message>
    <message>
        <source>Operation not permitted</source>
        <translation>不允许的操作</translation>
    </message>
    <message>
        <source>Invalid argument</source>
        <translation>无效的参数</translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation>已取消</translation>
    </message>
    <message>
        <source>The file is not a regular file</source>
        <translation>这不是普通文件</translation>
    </message>
    <message>
        <source>No sound output device is available.</source>
        <translation>没有可用的声音输出设备。</translation>
    </message>
    <message>
        <source>The sound server does not answer.</source>
        <translation>声音服务器没有响应。</translation>
    </message>
    <message>
        <source>No sound output is available: the sound server is not running.</source>
        <translation>没有声音输出：声音服务器没有运行。</translation>
    </message>
    <message>
        <source>The sound output stopped unexpectedly. Playback goes on as soon as it is restarted.</source>
        <translation>声音输出意外停止。它重新启动后，播放会继续。</translation>
    </message>
    <message>
        <source>The sound output stopped: the sound server went away. Playback goes on when it returns.</source>
        <translation>声音输出已停止：声音服务器不见了。它恢复后，播放会继续。</translation>
    </message>
    <message>
        <source>The sound output cannot be started: %1</source>
        <translation>无法启动声音输出：%1</translation>
    </message>
    <message>
        <source>The sound server refused the sound output (error %1).</source>
        <translation>声音服务器拒绝了声音输出（错误 %1）。</translation>
    </message>
    <message>
        <source>No MCI device open</source>
        <translation>没有打开的录音</translation>
    </message>
    <message>
        <source>Unknown error code</source>
        <translation>未知错误</translation>
    </message>
</context>
<context>
    <name>recplay::RecordingListModel</name>
    <message>
        <source>%1 KB</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>文件</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 文件</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>正在播放</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>名称</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>时长</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>大小</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>类型</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>修改日期</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 %</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 秒</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>静音</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 LUFS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>已播放到结尾</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>由审阅人标为已审阅</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>通话占比</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>最长静音</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>响度</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>标记</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>已审阅</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>recplay::TApplication</name>
    <message>
        <source>未知错误</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>确定</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>是</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>否</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>recplay::TEvidenceActions</name>
    <message>
        <source>先用 A / B 设一段，或选中一个段落标记，再按 Ctrl+E 导出</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>听的时候把消音段落换成提示音</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>标为“消音”的段落播放时也是提示音，和导出的副本一样</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>已导出：%1（清单在旁边）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>没有导出：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>没有导出：找不到 recconv</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>已把循环的一段加为段落标记</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>已加段落标记；右键可设为消音段落</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>段落起点：%1，到终点再按 Shift+M</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>导出片段</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>音频 (*.wav *.flac *.opus *.ogg *.mp3)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>正在导出…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>导出时消音段落用静音（不用提示音）</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>recplay::TForm1</name>
    <message>
        <source>录音文件播放器</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>当前文件：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>[无]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>播放速度，音调不变：] 加快，[ 减慢，\ 恢复 1.00×</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>音量</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>音量，静音至 +12 dB（响亮处由限幅器压住，不会削波）：Ctrl+↑ 增大，Ctrl+↓ 减小</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>播完接着播下一个</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>一个录音播完后，自动播放列表中的下一个</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tab 移到按钮上，← / → 选按钮，空格或回车按下；灰色的按钮不起作用</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>空格：播放 / 暂停；回车：播放选中的录音</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>回车：播放选中的录音；空格：播放 / 暂停；N / P：下一个 / 上一个录音；→ / ←：前进 / 后退 5 秒，加 Shift：30 秒；F2：重命名；F5：刷新</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>静音</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法把“%1”播放到结尾：%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法播放“%1”：%2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>“%1”中没有声音：这个录音是空的，或短得不到一帧。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>声音已恢复，继续播放</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>跳过静音</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>长于 1 秒的静音只留开头和结尾各一小段，时间和进度条仍按录音本身走：S 开 / 关</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>自动</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>自动音量：把每个录音调到同样的响度（-18 LUFS），最多提高 24 dB，没有说话的录音不提高，不会削波；左边的音量在此之上调节</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>设置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>打开录音时从上次停下的地方继续</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>离开头和结尾都超过 10 秒时，从停下处前 2 秒开始播放</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>暂停后继续播放时倒回 1–3 秒</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>短暂停倒回 1 秒，暂停越久倒回越多，最多 3 秒</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>播放设置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>；M：在听到的地方加标记；A / B：循环播放的起点 / 终点，再按一次取消</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>；M：加标记；A / B：循环播放一段</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>从上次停下的地方（%1）继续</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>已取消循环</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>循环起点 A：%1，按 B 设终点</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>先按 A 设循环起点</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>B 离 A 太近，没有设循环</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>循环播放 %1–%2，再按 A 或 B 取消</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>（另一个播放器正在使用它）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>（文件已损坏，或不是标记数据库）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>← / →：后退 / 前进 5 秒（加 Shift：30 秒），PgDn / PgUp：30 秒，Home / End：开头 / 结尾；在窗口任何地方：Ctrl+← / Ctrl+→，逗号 / 句号：后退 / 前进 1 秒；按住 Shift 拖动：每像素 0.1 秒</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>（它由更新版本的播放器写成，此版本不改动它）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>已删除 %1 的标记。&lt;a href=&quot;undo&quot;&gt;撤销&lt;/a&gt;（Ctrl+Z）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>标记数据库正被另一个程序占用：标记、备注和播放位置先记下，空闲后写入。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>标记已写入数据库。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>这个标记可能保存不了：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>减少杂音</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>减少线路的嘶嘶声，停顿处更安静，说话听得更清楚</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>标记数据库无法使用：%1

标记和播放位置先记在内存里，以后每次保存时再试；播放不受影响。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>标记已恢复</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1（正在读取……）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>“%1”的名称表示 %2 编码，但其内容不像任何一种录音编码。播放出来很可能是响亮的噪声。

仍要播放吗？</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>“%1”的名称表示 %2 编码，但其内容看起来像 %3 编码。按名称播放出来很可能是响亮的噪声。

可以按 %3 编码播放（文件名不变）。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>按 %1 编码播放</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>不播放</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>名称或备注中的字（含空格时加引号），和以下条件，全部满足的录音才列出：
nospeech / speech：无人说话 / 有人说话
talk&lt;N、talk&gt;N：通话占比低于 / 高于 N %
silence&gt;N：最长静音超过 N 秒
lufs&lt;N、lufs&gt;N：响度低于 / 高于 N LUFS
duration&gt;N、duration&lt;N：时长超过 / 不到 N 秒
reviewed / unreviewed：已审阅 / 未审阅
marked / unmarked：有标记 / 无标记
!条件：不满足该条件</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>筛选：名称或备注中的字，或条件，如 silence&gt;10 unreviewed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法理解这个筛选条件：%1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>recplay::TMarksPanel</name>
    <message>
        <source>时间</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>备注</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>标记：M 在听到的地方加一个标记；单击或回车：跳到那里；F2 或双击：编辑备注（回车保存，Esc 放弃）；Delete：删除标记</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>编辑备注</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>删除标记</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>按 M 在听到的地方加一个标记</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>消音</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>普通段落</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>消音段落（导出时换成提示音）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>导出这一段…</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>recplay::TShellListView</name>
    <message>
        <source>无法读取此文件夹：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>重命名</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>无法将“%1”重命名为“%2”：%3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>名称不能为空。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>名称中不能有“/”，也不能是“.”或“..”。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>录音的名称须以“.DAT”结尾，否则它不再是录音，会从列表中消失。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>已有同名的文件。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>名称开头的“P-”“V-”决定录音的解码方式。把“%1”改名为“%2”后，它将按另一种编码解码，可能只剩噪声。仍要改名吗？</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>标为未审阅</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>标为已审阅</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
