<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>recplay::Reasons</name>
    <message>
        <source>Permission denied</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No such file or directory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not a directory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Is a directory</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Input/output error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No space left on device</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File exists</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Read-only file system</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Too many open files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disk quota exceeded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File name too long</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Operation not permitted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid argument</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The file is not a regular file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No sound output device is available.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sound server does not answer.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No sound output is available: the sound server is not running.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sound output stopped unexpectedly. Playback goes on as soon as it is restarted.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sound output stopped: the sound server went away. Playback goes on when it returns.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sound output cannot be started: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sound server refused the sound output (error %1).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No MCI device open</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown error code</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>recplay::RecordingListModel</name>
    <message>
        <source>%1 KB</source>
        <translation>%1 KB</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>%1 文件</source>
        <translation>%1 file</translation>
    </message>
    <message>
        <source>正在播放</source>
        <translation>Playing</translation>
    </message>
    <message>
        <source>名称</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>时长</source>
        <translation>Duration</translation>
    </message>
    <message>
        <source>大小</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>类型</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>修改日期</source>
        <translation>Date modified</translation>
    </message>
    <message>
        <source>%1 %</source>
        <translation>%1 %</translation>
    </message>
    <message>
        <source>%1 秒</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>静音</source>
        <translation>Silent</translation>
    </message>
    <message>
        <source>%1 LUFS</source>
        <translation>%1 LUFS</translation>
    </message>
    <message>
        <source>已播放到结尾</source>
        <translation>Played to its end</translation>
    </message>
    <message>
        <source>由审阅人标为已审阅</source>
        <translation>Marked reviewed by the reviewer</translation>
    </message>
    <message>
        <source>通话占比</source>
        <translation>Talk</translation>
    </message>
    <message>
        <source>最长静音</source>
        <translation>Longest silence</translation>
    </message>
    <message>
        <source>响度</source>
        <translation>Loudness</translation>
    </message>
    <message>
        <source>标记</source>
        <translation>Marks</translation>
    </message>
    <message>
        <source>已审阅</source>
        <translation>Reviewed</translation>
    </message>
</context>
<context>
    <name>recplay::TApplication</name>
    <message>
        <source>未知错误</source>
        <translation>Unknown error</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>是</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>No</translation>
    </message>
</context>
<context>
    <name>recplay::TEvidenceActions</name>
    <message>
        <source>先用 A / B 设一段，或选中一个段落标记，再按 Ctrl+E 导出</source>
        <translation>Set a passage with A / B, or select a span mark, then press Ctrl+E to export it</translation>
    </message>
    <message>
        <source>听的时候把消音段落换成提示音</source>
        <translation>Play redact spans as the tone (protect)</translation>
    </message>
    <message>
        <source>标为“消音”的段落播放时也是提示音，和导出的副本一样</source>
        <translation>Spans marked &quot;redact&quot; play as the tone, as in every exported copy</translation>
    </message>
    <message>
        <source>已导出：%1（清单在旁边）</source>
        <translation>Exported: %1 (its manifest beside it)</translation>
    </message>
    <message>
        <source>没有导出：%1</source>
        <translation>Not exported: %1</translation>
    </message>
    <message>
        <source>没有导出：找不到 recconv</source>
        <translation>Not exported: recconv was not found</translation>
    </message>
    <message>
        <source>已把循环的一段加为段落标记</source>
        <translation>The loop was marked as a span</translation>
    </message>
    <message>
        <source>已加段落标记；右键可设为消音段落</source>
        <translation>Span marked; right-click it to make it a redact span</translation>
    </message>
    <message>
        <source>段落起点：%1，到终点再按 Shift+M</source>
        <translation>Span start: %1; press Shift+M again at its end</translation>
    </message>
    <message>
        <source>导出片段</source>
        <translation>Export passage</translation>
    </message>
    <message>
        <source>音频 (*.wav *.flac *.opus *.ogg *.mp3)</source>
        <translation>Audio (*.wav *.flac *.opus *.ogg *.mp3)</translation>
    </message>
    <message>
        <source>正在导出…</source>
        <translation>Exporting…</translation>
    </message>
    <message>
        <source>导出时消音段落用静音（不用提示音）</source>
        <translation>Export redact spans as silence (not the tone)</translation>
    </message>
</context>
<context>
    <name>recplay::TForm1</name>
    <message>
        <source>录音文件播放器</source>
        <translation>Recording Player</translation>
    </message>
    <message>
        <source>当前文件：</source>
        <translation>Current file:</translation>
    </message>
    <message>
        <source>[无]</source>
        <translation>[none]</translation>
    </message>
    <message>
        <source>播放速度，音调不变：] 加快，[ 减慢，\ 恢复 1.00×</source>
        <translation>Playback speed, pitch kept: ] faster, [ slower, \ back to 1.00×</translation>
    </message>
    <message>
        <source>音量</source>
        <translation>Volume</translation>
    </message>
    <message>
        <source>音量，静音至 +12 dB（响亮处由限幅器压住，不会削波）：Ctrl+↑ 增大，Ctrl+↓ 减小</source>
        <translation>Volume, silent to +12 dB (a limiter keeps loud passages from clipping): Ctrl+↑ louder, Ctrl+↓ quieter</translation>
    </message>
    <message>
        <source>播完接着播下一个</source>
        <translation>Then play the next</translation>
    </message>
    <message>
        <source>一个录音播完后，自动播放列表中的下一个</source>
        <translation>When a recording ends, play the next one in the list</translation>
    </message>
    <message>
        <source>Tab 移到按钮上，← / → 选按钮，空格或回车按下；灰色的按钮不起作用</source>
        <translation>Tab to the buttons, ← / → to choose one, Space or Enter to press it; a grey button does nothing</translation>
    </message>
    <message>
        <source>空格：播放 / 暂停；回车：播放选中的录音</source>
        <translation>Space: play / pause; Enter: play the selected recording</translation>
    </message>
    <message>
        <source>回车：播放选中的录音；空格：播放 / 暂停；N / P：下一个 / 上一个录音；→ / ←：前进 / 后退 5 秒，加 Shift：30 秒；F2：重命名；F5：刷新</source>
        <translation>Enter: play the selected recording; Space: play / pause; N / P: next / previous recording; → / ←: ahead / back 5 s, with Shift: 30 s; F2: rename; F5: refresh</translation>
    </message>
    <message>
        <source>静音</source>
        <translation>Muted</translation>
    </message>
    <message>
        <source>无法把“%1”播放到结尾：%2</source>
        <translation>Cannot play &quot;%1&quot; to its end: %2</translation>
    </message>
    <message>
        <source>无法播放“%1”：%2</source>
        <translation>Cannot play &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <source>“%1”中没有声音：这个录音是空的，或短得不到一帧。</source>
        <translation>There is no audio in &quot;%1&quot;: the recording is empty, or shorter than one frame.</translation>
    </message>
    <message>
        <source>声音已恢复，继续播放</source>
        <translation>The sound is back; play goes on</translation>
    </message>
    <message>
        <source>跳过静音</source>
        <translation>Skip silence</translation>
    </message>
    <message>
        <source>长于 1 秒的静音只留开头和结尾各一小段，时间和进度条仍按录音本身走：S 开 / 关</source>
        <translation>Silences longer than a second are played as a short gap; the time and the bar stay in the recording&apos;s own time: S turns it on and off</translation>
    </message>
    <message>
        <source>自动</source>
        <translation>Auto</translation>
    </message>
    <message>
        <source>自动音量：把每个录音调到同样的响度（-18 LUFS），最多提高 24 dB，没有说话的录音不提高，不会削波；左边的音量在此之上调节</source>
        <translation>Automatic volume: every recording is brought to the same loudness (-18 LUFS), raised by at most 24 dB, never a recording without speech, never clipped; the volume to the left applies on top</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>打开录音时从上次停下的地方继续</source>
        <translation>Open a recording where it was left</translation>
    </message>
    <message>
        <source>离开头和结尾都超过 10 秒时，从停下处前 2 秒开始播放</source>
        <translation>When it was left more than 10 s from its start and its end, play starts 2 s before that place</translation>
    </message>
    <message>
        <source>暂停后继续播放时倒回 1–3 秒</source>
        <translation>Go back 1–3 s when play resumes after a pause</translation>
    </message>
    <message>
        <source>短暂停倒回 1 秒，暂停越久倒回越多，最多 3 秒</source>
        <translation>1 s after a short pause, more the longer the pause, at most 3 s</translation>
    </message>
    <message>
        <source>播放设置</source>
        <translation>Playback settings</translation>
    </message>
    <message>
        <source>；M：在听到的地方加标记；A / B：循环播放的起点 / 终点，再按一次取消</source>
        <translation>; M: mark the place heard; A / B: start / end of a loop, pressed again: no loop</translation>
    </message>
    <message>
        <source>；M：加标记；A / B：循环播放一段</source>
        <translation>; M: add a mark; A / B: loop a passage</translation>
    </message>
    <message>
        <source>从上次停下的地方（%1）继续</source>
        <translation>Going on from where it was left (%1)</translation>
    </message>
    <message>
        <source>已取消循环</source>
        <translation>Loop cleared</translation>
    </message>
    <message>
        <source>循环起点 A：%1，按 B 设终点</source>
        <translation>Loop start A: %1; press B for its end</translation>
    </message>
    <message>
        <source>先按 A 设循环起点</source>
        <translation>Press A first for the loop&apos;s start</translation>
    </message>
    <message>
        <source>B 离 A 太近，没有设循环</source>
        <translation>B is too close to A: no loop</translation>
    </message>
    <message>
        <source>循环播放 %1–%2，再按 A 或 B 取消</source>
        <translation>Looping %1–%2; press A or B to clear</translation>
    </message>
    <message>
        <source>（另一个播放器正在使用它）</source>
        <translation> (another player is using it)</translation>
    </message>
    <message>
        <source>（文件已损坏，或不是标记数据库）</source>
        <translation> (the file is damaged, or not a marks database)</translation>
    </message>
    <message>
        <source>← / →：后退 / 前进 5 秒（加 Shift：30 秒），PgDn / PgUp：30 秒，Home / End：开头 / 结尾；在窗口任何地方：Ctrl+← / Ctrl+→，逗号 / 句号：后退 / 前进 1 秒；按住 Shift 拖动：每像素 0.1 秒</source>
        <translation>← / →: back / ahead 5 s (with Shift: 30 s), PgDn / PgUp: 30 s, Home / End: start / end; anywhere in the window: Ctrl+← / Ctrl+→, comma / full stop: back / ahead 1 s; drag with Shift held: 0.1 s a pixel</translation>
    </message>
    <message>
        <source>（它由更新版本的播放器写成，此版本不改动它）</source>
        <translation> (a newer version of the player wrote it; this one leaves it alone)</translation>
    </message>
    <message>
        <source>已删除 %1 的标记。&lt;a href=&quot;undo&quot;&gt;撤销&lt;/a&gt;（Ctrl+Z）</source>
        <translation>The mark at %1 was deleted. &lt;a href=&quot;undo&quot;&gt;Undo&lt;/a&gt; (Ctrl+Z)</translation>
    </message>
    <message>
        <source>标记数据库正被另一个程序占用：标记、备注和播放位置先记下，空闲后写入。</source>
        <translation>Another program holds the marks database: marks, notes and places are kept meanwhile and written once it is free.</translation>
    </message>
    <message>
        <source>标记已写入数据库。</source>
        <translation>The marks are written to the database.</translation>
    </message>
    <message>
        <source>这个标记可能保存不了：%1</source>
        <translation>This mark may not be kept: %1</translation>
    </message>
    <message>
        <source>减少杂音</source>
        <translation>Reduce hiss</translation>
    </message>
    <message>
        <source>减少线路的嘶嘶声，停顿处更安静，说话听得更清楚</source>
        <translation>Reduces line hiss: pauses are quieter and speech is clearer</translation>
    </message>
    <message>
        <source>标记数据库无法使用：%1

标记和播放位置先记在内存里，以后每次保存时再试；播放不受影响。</source>
        <translation>The marks database cannot be used: %1

Marks and places are kept in memory and tried again at every save; playing is not affected.</translation>
    </message>
    <message>
        <source>标记已恢复</source>
        <translation>The mark is back</translation>
    </message>
    <message>
        <source>%1（正在读取……）</source>
        <translation>%1 (reading…)</translation>
    </message>
    <message>
        <source>“%1”的名称表示 %2 编码，但其内容不像任何一种录音编码。播放出来很可能是响亮的噪声。

仍要播放吗？</source>
        <translation>The name of “%1” says %2, but its contents do not look like any recording encoding. Played, it would most likely be loud noise.

Play it anyway?</translation>
    </message>
    <message>
        <source>“%1”的名称表示 %2 编码，但其内容看起来像 %3 编码。按名称播放出来很可能是响亮的噪声。

可以按 %3 编码播放（文件名不变）。</source>
        <translation>The name of “%1” says %2, but its contents look like %3. Played as its name says, it would most likely be loud noise.

It can be played as %3 (the file keeps its name).</translation>
    </message>
    <message>
        <source>按 %1 编码播放</source>
        <translation>Play as %1</translation>
    </message>
    <message>
        <source>不播放</source>
        <translation>Don’t play</translation>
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
        <translation>Words in the name or a note (in quotes when they hold a space) and these conditions; only the recordings that meet them all are listed:
nospeech / speech: nobody speaks / somebody speaks
talk&lt;N, talk&gt;N: talk under / over N %
silence&gt;N: the longest silence over N s
lufs&lt;N, lufs&gt;N: quieter / louder than N LUFS
duration&gt;N, duration&lt;N: longer / shorter than N s
reviewed / unreviewed: reviewed / not reviewed
marked / unmarked: with marks / without
!condition: the condition does not hold</translation>
    </message>
    <message>
        <source>筛选：名称或备注中的字，或条件，如 silence&gt;10 unreviewed</source>
        <translation>Filter: words in the name or a note, or conditions such as silence&gt;10 unreviewed</translation>
    </message>
    <message>
        <source>无法理解这个筛选条件：%1</source>
        <translation>This filter cannot be understood: %1</translation>
    </message>
</context>
<context>
    <name>recplay::TMarksPanel</name>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>备注</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>标记：M 在听到的地方加一个标记；单击或回车：跳到那里；F2 或双击：编辑备注（回车保存，Esc 放弃）；Delete：删除标记</source>
        <translation>Marks: M marks the place heard; click or Enter: go there; F2 or double-click: edit the note (Enter keeps it, Esc drops it); Delete: remove the mark</translation>
    </message>
    <message>
        <source>编辑备注</source>
        <translation>Edit note</translation>
    </message>
    <message>
        <source>删除标记</source>
        <translation>Delete mark</translation>
    </message>
    <message>
        <source>按 M 在听到的地方加一个标记</source>
        <translation>Press M to mark the place heard</translation>
    </message>
    <message>
        <source>消音</source>
        <translation>redact</translation>
    </message>
    <message>
        <source>普通段落</source>
        <translation>Plain passage</translation>
    </message>
    <message>
        <source>消音段落（导出时换成提示音）</source>
        <translation>Redact span (a tone in exported copies)</translation>
    </message>
    <message>
        <source>导出这一段…</source>
        <translation>Export this span…</translation>
    </message>
</context>
<context>
    <name>recplay::TShellListView</name>
    <message>
        <source>无法读取此文件夹：%1</source>
        <translation>This folder cannot be read: %1</translation>
    </message>
    <message>
        <source>重命名</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>无法将“%1”重命名为“%2”：%3</source>
        <translation>Cannot rename &quot;%1&quot; to &quot;%2&quot;: %3</translation>
    </message>
    <message>
        <source>名称不能为空。</source>
        <translation>The name cannot be blank.</translation>
    </message>
    <message>
        <source>名称中不能有“/”，也不能是“.”或“..”。</source>
        <translation>A name cannot contain &quot;/&quot;, nor be &quot;.&quot; or &quot;..&quot;.</translation>
    </message>
    <message>
        <source>录音的名称须以“.DAT”结尾，否则它不再是录音，会从列表中消失。</source>
        <translation>A recording&apos;s name must end in &quot;.DAT&quot;; without it, it is no longer a recording and drops out of the list.</translation>
    </message>
    <message>
        <source>已有同名的文件。</source>
        <translation>A file of that name exists already.</translation>
    </message>
    <message>
        <source>名称开头的“P-”“V-”决定录音的解码方式。把“%1”改名为“%2”后，它将按另一种编码解码，可能只剩噪声。仍要改名吗？</source>
        <translation>The &quot;P-&quot; or &quot;V-&quot; at the start of a name chooses how the recording is decoded. Renamed from &quot;%1&quot; to &quot;%2&quot;, it will be decoded as another encoding and may play as noise. Rename it anyway?</translation>
    </message>
    <message>
        <source>标为未审阅</source>
        <translation>Mark as not reviewed</translation>
    </message>
    <message>
        <source>标为已审阅</source>
        <translation>Mark as reviewed</translation>
    </message>
</context>
</TS>
