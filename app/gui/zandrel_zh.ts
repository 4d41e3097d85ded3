<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en">
<context>
    <name>Messages</name>
    <message>
        <source>no command</source>
        <translation>没有给出命令</translation>
    </message>
    <message>
        <source>unknown command &apos;%s&apos;</source>
        <translation>未知命令&apos;%s&apos;</translation>
    </message>
    <message>
        <source>unknown option &apos;%s&apos;</source>
        <translation>未知选项&apos;%s&apos;</translation>
    </message>
    <message>
        <source>%s needs a value</source>
        <translation>%s 需要一个值</translation>
    </message>
    <message>
        <source>%s needs OUT.pdf</source>
        <translation>%s 后面需要 OUT.pdf</translation>
    </message>
    <message>
        <source>--paper needs A4, A3 or A2</source>
        <translation>--paper 需要 A4、A3 或 A2</translation>
    </message>
    <message>
        <source>unknown paper size &apos;%s&apos; (A4, A3 or A2)</source>
        <translation>未知的纸张大小&apos;%s&apos;(可用 A4、A3 或 A2)</translation>
    </message>
    <message>
        <source>picture needs at least one IN picture before -o OUT.pdf</source>
        <translation>picture 命令在 -o OUT.pdf 之前至少需要一个输入图片 IN</translation>
    </message>
    <message>
        <source>picture needs IN.jpg and OUT.pdf (or IN... -o OUT.pdf)</source>
        <translation>picture 命令需要 IN.jpg 和 OUT.pdf(或 IN... -o OUT.pdf)</translation>
    </message>
    <message>
        <source>%s needs IN and OUT.pdf (or IN... --outdir DIR)</source>
        <translation>%s 命令需要 IN 和 OUT.pdf(或 IN... --outdir DIR)</translation>
    </message>
    <message>
        <source>%s needs at least one IN with --outdir</source>
        <translation>%s 命令与 --outdir 一起使用时至少需要一个输入 IN</translation>
    </message>
    <message>
        <source>--quality needs a number from 1 to 100, not &apos;%s&apos;</source>
        <translation>--quality 需要 1 到 100 之间的数字,而不是&apos;%s&apos;</translation>
    </message>
    <message>
        <source>--per-page needs 1, 2, 3, 4, 6 or 9, not &apos;%s&apos;</source>
        <translation>--per-page 需要 1、2、3、4、6 或 9,而不是&apos;%s&apos;</translation>
    </message>
    <message>
        <source>--dpi needs a number from 50 to 600, not &apos;%s&apos;</source>
        <translation>--dpi 需要 50 到 600 之间的数字,而不是&apos;%s&apos;</translation>
    </message>
    <message>
        <source>--jobs needs a number from 1 to 16, not &apos;%s&apos;</source>
        <translation>--jobs 需要 1 到 16 之间的数字,而不是&apos;%s&apos;</translation>
    </message>
    <message>
        <source>--jobs goes with --outdir</source>
        <translation>--jobs 只能与 --outdir 一起使用</translation>
    </message>
    <message>
        <source>--outdir needs a folder</source>
        <translation>--outdir 需要一个文件夹</translation>
    </message>
    <message>
        <source>--open opens one file; it does not go with --outdir</source>
        <translation>--open 只打开一个文件,不能与 --outdir 一起使用</translation>
    </message>
    <message>
        <source>--marks needs a settings file</source>
        <translation>--marks 需要一个设置文件</translation>
    </message>
    <message>
        <source>--page-line is given at most %s times</source>
        <translation>--page-line 最多只能给出 %s 次</translation>
    </message>
    <message>
        <source>--logo-position is top-left, top-right, bottom-left, bottom-right or centre, not &apos;%s&apos;</source>
        <translation>--logo-position 应为 top-left、top-right、bottom-left、bottom-right 或 centre,而不是&apos;%s&apos;</translation>
    </message>
    <message>
        <source>--logo-opacity needs a percentage from 0 to 100, not &apos;%s&apos;</source>
        <translation>--logo-opacity 需要 0 到 100 之间的百分比,而不是&apos;%s&apos;</translation>
    </message>
    <message>
        <source>--mark-mode is pdf or picture, not &apos;%s&apos;</source>
        <translation>--mark-mode 应为 pdf 或 picture,而不是&apos;%s&apos;</translation>
    </message>
    <message>
        <source>--encoding is layered or jpeg, not &apos;%s&apos;</source>
        <translation>--encoding 应为 layered 或 jpeg,而不是&apos;%s&apos;</translation>
    </message>
    <message>
        <source>--mask-coding is jbig2 or g4, not &apos;%s&apos;</source>
        <translation>--mask-coding 应为 jbig2 或 g4,而不是&apos;%s&apos;</translation>
    </message>
    <message>
        <source>--key-length is 40 or 128, not &apos;%s&apos;</source>
        <translation>--key-length 应为 40 或 128,而不是&apos;%s&apos;</translation>
    </message>
    <message>
        <source>--encryption is rc4-40, rc4-128, aes-128 or aes-256, not &apos;%s&apos;</source>
        <translation>--encryption 应为 rc4-40、rc4-128、aes-128 或 aes-256,而不是&apos;%s&apos;</translation>
    </message>
    <message>
        <source>--key-length %s is RC4, not --encryption %s</source>
        <translation>--key-length %s 表示 RC4,与 --encryption %s 不符</translation>
    </message>
    <message>
        <source>%s: the number %s is not finite or out of range</source>
        <translation>%s: 数值 %s 不是有限数或超出范围</translation>
    </message>
    <message>
        <source>A number to be written is not finite or out of range: %s</source>
        <translation>要写入的数值不是有限数或超出范围: %s</translation>
    </message>
    <message>
        <source>%s: a page side of %s pt is outside 3 to 14400 pt</source>
        <translation>%s: 页面边长 %s pt 不在 3 到 14400 pt 之间</translation>
    </message>
    <message>
        <source>SetDash: &apos;%s&apos; is not a dash pattern of numbers such as [3 2] 0</source>
        <translation>SetDash: &apos;%s&apos; 不是由数字组成的虚线样式(例如 [3 2] 0)</translation>
    </message>
    <message>
        <source>%s: a dash length of %s is negative</source>
        <translation>%s: 虚线长度 %s 为负数</translation>
    </message>
    <message>
        <source>%s: every dash length is 0</source>
        <translation>%s: 所有虚线长度均为 0</translation>
    </message>
    <message>
        <source>Encryption error: %s</source>
        <translation>加密错误: %s</translation>
    </message>
    <message>
        <source>The system&apos;s random generator gave no random bytes</source>
        <translation>系统的随机数生成器没有给出随机字节</translation>
    </message>
    <message>
        <source>unknown permission &apos;%s&apos; in --allow</source>
        <translation>--allow 中有未知的权限&apos;%s&apos;</translation>
    </message>
    <message>
        <source>cannot read the password file &apos;%s&apos;</source>
        <translation>无法读取密码文件&apos;%s&apos;</translation>
    </message>
    <message>
        <source>the password file &apos;%s&apos; is empty</source>
        <translation>密码文件&apos;%s&apos;是空的</translation>
    </message>
    <message>
        <source>interrupted</source>
        <translation>已中断</translation>
    </message>
    <message>
        <source>%s (--force replaces it)</source>
        <translation>%s(--force 会替换它)</translation>
    </message>
    <message>
        <source>%s exists (--force replaces it)</source>
        <translation>%s已存在(--force 会替换它)</translation>
    </message>
    <message>
        <source>another input of this run is converted to %s</source>
        <translation>本次的另一个输入文件也要转换为%s</translation>
    </message>
    <message>
        <source>failed: %s</source>
        <translation>失败: %s</translation>
    </message>
    <message>
        <source>converted to %s</source>
        <translation>已转换为%s</translation>
    </message>
    <message>
        <source>%s of %s files converted</source>
        <translation>已转换 %s 个文件,共 %s 个</translation>
    </message>
    <message>
        <source>%s of %s files converted, %s failed</source>
        <translation>已转换 %s 个文件,共 %s 个,%s 个失败</translation>
    </message>
    <message>
        <source>the output folder cannot be made: %s (%s)</source>
        <translation>无法创建输出文件夹: %s(%s)</translation>
    </message>
    <message>
        <source>the output folder cannot be made: %s (a file is in the way)</source>
        <translation>无法创建输出文件夹: %s(已有同名的文件)</translation>
    </message>
    <message>
        <source>this build cannot convert documents or presentations (built without LibreOffice)</source>
        <translation>此版本不能转换文档或演示文稿(构建时没有 LibreOffice)</translation>
    </message>
    <message>
        <source>the converter window needs a graphical session, and no display could be opened</source>
        <translation>转换窗口需要图形会话,但无法打开显示器</translation>
    </message>
    <message>
        <source>The commands work without one: see zandrel --help</source>
        <translation>命令行不需要图形会话: 参见 zandrel --help</translation>
    </message>
    <message>
        <source>warning: %s records of the drawing were damaged or too large and were skipped</source>
        <translation>警告: 图形中有 %s 条记录已损坏或过大,已跳过</translation>
    </message>
    <message>
        <source>&apos;%s&apos; is not a page range (examples: 1-3,7  5-  all)</source>
        <translation>&apos;%s&apos;不是页码范围(例如: 1-3,7  5-  all)</translation>
    </message>
    <message>
        <source>pages are counted from 1: &apos;%s&apos;</source>
        <translation>页码从 1 开始: &apos;%s&apos;</translation>
    </message>
    <message>
        <source>the page range is empty (examples: 1-3,7  5-  all)</source>
        <translation>页码范围是空的(例如: 1-3,7  5-  all)</translation>
    </message>
    <message>
        <source>the range %s ends before it begins</source>
        <translation>范围 %s 的结束页在开始页之前</translation>
    </message>
    <message>
        <source>there %m, so page %s cannot be converted</source>
        <translation>共有%m,所以第 %s 页无法转换</translation>
    </message>
    <message>
        <source>is 1 page</source>
        <translation>1 页</translation>
    </message>
    <message>
        <source>are %s pages</source>
        <translation>%s 页</translation>
    </message>
    <message>
        <source>the setting %s is &apos;%s&apos;, not a number from %s to %s</source>
        <translation>设置 %s 的值是&apos;%s&apos;,不是 %s 到 %s 之间的数字</translation>
    </message>
    <message>
        <source>&apos;%s&apos; is not a colour (RRGGBB in hexadecimal, as ff0000 for red)</source>
        <translation>&apos;%s&apos;不是颜色(应为十六进制的 RRGGBB,如红色为 ff0000)</translation>
    </message>
    <message>
        <source>at most %s page lines can be drawn</source>
        <translation>最多只能绘制 %s 行页面文字</translation>
    </message>
    <message>
        <source>the logo&apos;s opacity is a percentage, 0 to 100</source>
        <translation>标志图片的不透明度是 0 到 100 的百分比</translation>
    </message>
    <message>
        <source>the %m is written right to left, which only marks drawn into the page pictures can show (--mark-mode picture)</source>
        <translation>%m是从右向左书写的,只有画进页面图片的标记才能显示(--mark-mode picture)</translation>
    </message>
    <message>
        <source>stamp</source>
        <translation>印章文字</translation>
    </message>
    <message>
        <source>link</source>
        <translation>链接文字</translation>
    </message>
    <message>
        <source>footer</source>
        <translation>页脚</translation>
    </message>
    <message>
        <source>Marks in pictures need a running QGuiApplication</source>
        <translation>在图片中绘制标记需要运行中的 QGuiApplication</translation>
    </message>
    <message>
        <source>The logo %s does not exist</source>
        <translation>标志图片%s不存在</translation>
    </message>
    <message>
        <source>The logo %s is a folder, not a PNG picture</source>
        <translation>标志图片%s是文件夹,不是PNG图片</translation>
    </message>
    <message>
        <source>The logo %s is not a regular file</source>
        <translation>标志图片%s不是普通文件</translation>
    </message>
    <message>
        <source>The logo %s cannot be read</source>
        <translation>无法读取标志图片%s</translation>
    </message>
    <message>
        <source>The logo %s is not a PNG picture</source>
        <translation>标志图片%s不是PNG图片</translation>
    </message>
    <message>
        <source>The logo %s is a damaged PNG picture</source>
        <translation>标志图片%s是损坏的PNG图片</translation>
    </message>
    <message>
        <source>The logo %s is a damaged PNG picture: %s</source>
        <translation>标志图片%s是损坏的PNG图片: %s</translation>
    </message>
    <message>
        <source>The logo %s is too large (%s x %s pixels; at most %s on a side)</source>
        <translation>标志图片%s太大(%s x %s 像素;每边最多 %s 像素)</translation>
    </message>
    <message>
        <source>&apos;%s&apos; is not a valid integer value</source>
        <translation>&apos;%s&apos;不是有效的整数</translation>
    </message>
    <message>
        <source>&apos;%s&apos; is not a valid boolean value</source>
        <translation>&apos;%s&apos;不是有效的布尔值</translation>
    </message>
    <message>
        <source>&apos;%s&apos; is not a valid floating point value</source>
        <translation>&apos;%s&apos;不是有效的浮点数</translation>
    </message>
    <message>
        <source>Invalid property value &apos;%s&apos; for %s</source>
        <translation>&apos;%s&apos;不是属性 %s 的有效值</translation>
    </message>
    <message>
        <source>Property %s does not exist</source>
        <translation>属性 %s 不存在</translation>
    </message>
    <message>
        <source>&quot;%s&quot; is not a settings file</source>
        <translation>&quot;%s&quot;不是设置文件</translation>
    </message>
    <message>
        <source>This is not a settings file</source>
        <translation>这不是设置文件</translation>
    </message>
    <message>
        <source>The settings file ends in the middle of a record</source>
        <translation>设置文件在一条记录的中间就结束了</translation>
    </message>
    <message>
        <source>The settings file holds a damaged font record</source>
        <translation>设置文件中有一条损坏的字体记录</translation>
    </message>
    <message>
        <source>Cannot open file &quot;%s&quot;. %s</source>
        <translation>无法打开文件&quot;%s&quot;: %s</translation>
    </message>
    <message>
        <source>Cannot read file &quot;%s&quot;. %s</source>
        <translation>无法读取文件&quot;%s&quot;: %s</translation>
    </message>
    <message>
        <source>Cannot create file &quot;%s&quot;. %s</source>
        <translation>无法创建文件&quot;%s&quot;: %s</translation>
    </message>
    <message>
        <source>Cannot write file &quot;%s&quot;. %s</source>
        <translation>无法写入文件&quot;%s&quot;: %s</translation>
    </message>
    <message>
        <source>Cannot create file &quot;%s&quot;: %s</source>
        <translation>无法创建文件&quot;%s&quot;: %s</translation>
    </message>
    <message>
        <source>Cannot write to file &quot;%s&quot;: %s</source>
        <translation>无法写入文件&quot;%s&quot;: %s</translation>
    </message>
    <message>
        <source>&quot;%s&quot; is not a file</source>
        <translation>&quot;%s&quot;不是文件</translation>
    </message>
    <message>
        <source>&quot;%s&quot; is not a regular file</source>
        <translation>&quot;%s&quot;不是普通文件</translation>
    </message>
    <message>
        <source>&quot;%s&quot; is too large for a picture</source>
        <translation>&quot;%s&quot;太大,不能作为图片</translation>
    </message>
    <message>
        <source>Cannot create a working folder in %s: %s</source>
        <translation>无法在%s中创建工作文件夹: %s</translation>
    </message>
    <message>
        <source>Cannot read %m &quot;%s&quot;: %m</source>
        <translation>无法读取%m&quot;%s&quot;: %m</translation>
    </message>
    <message>
        <source>JPEG file</source>
        <translation>JPEG文件</translation>
    </message>
    <message>
        <source>bitmap file</source>
        <translation>位图文件</translation>
    </message>
    <message>
        <source>picture</source>
        <translation>图片</translation>
    </message>
    <message>
        <source>metafile</source>
        <translation>图元文件</translation>
    </message>
    <message>
        <source>file too large</source>
        <translation>文件太大</translation>
    </message>
    <message>
        <source>not a regular file</source>
        <translation>非普通文件</translation>
    </message>
    <message>
        <source>the file became shorter while it was read</source>
        <translation>文件在读取时变短了</translation>
    </message>
    <message>
        <source>No output file given</source>
        <translation>没有给出输出文件</translation>
    </message>
    <message>
        <source>%s is %m, not a file: it is not replaced</source>
        <translation>%s是%m,不是普通文件,不会被替换</translation>
    </message>
    <message>
        <source>a folder</source>
        <translation>文件夹</translation>
    </message>
    <message>
        <source>a named pipe</source>
        <translation>命名管道</translation>
    </message>
    <message>
        <source>a socket</source>
        <translation>套接字</translation>
    </message>
    <message>
        <source>a device</source>
        <translation>设备</translation>
    </message>
    <message>
        <source>a broken symbolic link</source>
        <translation>失效的符号链接</translation>
    </message>
    <message>
        <source>Too many symbolic links: %s</source>
        <translation>符号链接太多: %s</translation>
    </message>
    <message>
        <source>Cannot write in the folder of %s: %s</source>
        <translation>无法在%s所在的文件夹中写入: %s</translation>
    </message>
    <message>
        <source>Cannot put the finished file in place at %s: %s</source>
        <translation>无法把完成的文件放到%s: %s</translation>
    </message>
    <message>
        <source>No picture to convert</source>
        <translation>没有要转换的图片</translation>
    </message>
    <message>
        <source>The picture has no pixels</source>
        <translation>图片没有像素</translation>
    </message>
    <message>
        <source>The picture ended before its last row</source>
        <translation>图片在最后一行之前就结束了</translation>
    </message>
    <message>
        <source>The picture was abandoned</source>
        <translation>图片的转换已放弃</translation>
    </message>
    <message>
        <source>The picture is too large (%s x %s pixels)</source>
        <translation>图片太大(%s x %s 像素)</translation>
    </message>
    <message>
        <source>Cannot read the picture &quot;%s&quot;: %s</source>
        <translation>无法读取图片&quot;%s&quot;: %s</translation>
    </message>
    <message>
        <source>Cannot read the picture &quot;%s&quot;: only JPEG pictures and EMF drawings can be read here</source>
        <translation>无法读取图片&quot;%s&quot;: 这里只能读取JPEG图片和EMF图形</translation>
    </message>
    <message>
        <source>The metafile &quot;%s&quot; has an empty frame</source>
        <translation>图元文件&quot;%s&quot;的边框是空的</translation>
    </message>
    <message>
        <source>Cannot scale an empty picture</source>
        <translation>无法缩放空图片</translation>
    </message>
    <message>
        <source>Only 24- and 32-bit pictures can be turned or scaled</source>
        <translation>只有24位和32位的图片可以旋转或缩放</translation>
    </message>
    <message>
        <source>Not enough memory to scale the picture</source>
        <translation>内存不足,无法缩放图片</translation>
    </message>
    <message>
        <source>JPEG error: the file is empty</source>
        <translation>JPEG错误: 文件是空的</translation>
    </message>
    <message>
        <source>JPEG error: %s</source>
        <translation>JPEG错误: %s</translation>
    </message>
    <message>
        <source>JPEG error: unsupported colour space with %s components</source>
        <translation>JPEG错误: 不支持有 %s 个分量的色彩空间</translation>
    </message>
    <message>
        <source>JPEG picture too large: %s x %s pixels</source>
        <translation>JPEG图片太大: %s x %s 像素</translation>
    </message>
    <message>
        <source>Cannot create JPEG file %s</source>
        <translation>无法创建JPEG文件%s</translation>
    </message>
    <message>
        <source>Cannot write JPEG file %s</source>
        <translation>无法写入JPEG文件%s</translation>
    </message>
    <message>
        <source>Not an enhanced metafile</source>
        <translation>不是增强型图元文件(EMF)</translation>
    </message>
    <message>
        <source>Windows metafiles (.wmf) are not supported; only enhanced metafiles (.emf)</source>
        <translation>不支持Windows图元文件(.wmf),只支持增强型图元文件(.emf)</translation>
    </message>
    <message>
        <source>Fonts cannot be looked up: libfontconfig.so.1 cannot be loaded</source>
        <translation>无法查找字体: 无法加载 libfontconfig.so.1</translation>
    </message>
    <message>
        <source>Fonts cannot be looked up: libfontconfig.so.1 has no %s</source>
        <translation>无法查找字体: libfontconfig.so.1 中没有 %s</translation>
    </message>
    <message>
        <source>No TrueType face is installed for Unicode text (Arial or a stand-in for it)</source>
        <translation>没有安装用于Unicode文本的TrueType字体(Arial或其替代字体)</translation>
    </message>
    <message>
        <source>The %m does not exist: %s</source>
        <translation>%m不存在: %s</translation>
    </message>
    <message>
        <source>The %m is not a file: %s</source>
        <translation>%m不是文件: %s</translation>
    </message>
    <message>
        <source>The %m is empty: %s</source>
        <translation>%m是空的: %s</translation>
    </message>
    <message>
        <source>The %m cannot be read: %s: %s</source>
        <translation>无法读取%m: %s: %s</translation>
    </message>
    <message>
        <source>The %m could not be opened (damaged or of an unknown kind): %s</source>
        <translation>无法打开%m(已损坏或类型未知): %s</translation>
    </message>
    <message>
        <source>The %m is protected by a password: %s</source>
        <translation>%m受密码保护: %s</translation>
    </message>
    <message>
        <source>The password does not open the %m: %s</source>
        <translation>密码无法打开%m: %s</translation>
    </message>
    <message>
        <source>document</source>
        <translation>文档</translation>
    </message>
    <message>
        <source>presentation</source>
        <translation>演示文稿</translation>
    </message>
    <message>
        <source>The file is not a word-processing document: %s</source>
        <translation>该文件不是文字处理文档: %s</translation>
    </message>
    <message>
        <source>The file is not a presentation: %s</source>
        <translation>该文件不是演示文稿: %s</translation>
    </message>
    <message>
        <source>The output is a folder: %s</source>
        <translation>输出是一个文件夹: %s</translation>
    </message>
    <message>
        <source>The output folder does not exist: %s</source>
        <translation>输出文件夹不存在: %s</translation>
    </message>
    <message>
        <source>The output folder cannot be written: %s</source>
        <translation>无法写入输出文件夹: %s</translation>
    </message>
    <message>
        <source>The working folder cannot be read: %s</source>
        <translation>无法读取工作文件夹: %s</translation>
    </message>
    <message>
        <source>The PDF file %s does not exist</source>
        <translation>PDF文件%s不存在</translation>
    </message>
    <message>
        <source>%s is a folder, not a PDF file</source>
        <translation>%s是文件夹,不是PDF文件</translation>
    </message>
    <message>
        <source>%s is not a regular file</source>
        <translation>%s不是普通文件</translation>
    </message>
    <message>
        <source>The PDF file %s is empty</source>
        <translation>PDF文件%s是空的</translation>
    </message>
    <message>
        <source>The PDF file %s cannot be read: %s</source>
        <translation>无法读取PDF文件%s: %s</translation>
    </message>
    <message>
        <source>The file is not a PDF file: %s</source>
        <translation>该文件不是PDF文件: %s</translation>
    </message>
    <message>
        <source>The PDF file is damaged and cannot be read: %s</source>
        <translation>PDF文件已损坏,无法读取: %s</translation>
    </message>
    <message>
        <source>The PDF file is protected by a password: %s</source>
        <translation>PDF文件受密码保护: %s</translation>
    </message>
    <message>
        <source>The password does not open the PDF file: %s</source>
        <translation>密码无法打开PDF文件: %s</translation>
    </message>
    <message>
        <source>The program that draws PDF pages is missing (zandrel-pdfdraw); reinstall Zandrel</source>
        <translation>缺少绘制PDF页面的程序(zandrel-pdfdraw);请重新安装 Zandrel</translation>
    </message>
    <message>
        <source>cannot start the program that draws PDF pages: %s</source>
        <translation>无法启动绘制PDF页面的程序: %s</translation>
    </message>
    <message>
        <source>Drawing the PDF file went over the memory limit (%s MB): %s</source>
        <translation>绘制PDF文件超出了内存限制(%s MB): %s</translation>
    </message>
    <message>
        <source>Drawing the PDF file went over the CPU time limit (%s seconds): %s</source>
        <translation>绘制PDF文件超出了 CPU 时间限制(%s 秒): %s</translation>
    </message>
    <message>
        <source>%s: a line of %s bytes is over the limit of %s bytes; draw it as several lines</source>
        <translation>%s: 一行 %s 字节,超出了 %s 字节的限制;请分成几行绘制</translation>
    </message>
    <message>
        <source>%s: the bidirectional algorithm failed on the line</source>
        <translation>%s: 双向文字算法处理该行失败</translation>
    </message>
    <message>
        <source>The character %s is not in &quot;%s&quot; nor in any installed face the writer can embed; %s</source>
        <translation>字符 %s 不在&quot;%s&quot;中,也不在任何可嵌入的已安装字体中;%s</translation>
    </message>
    <message>
        <source>Face index %s of &quot;%s&quot; is negative</source>
        <translation>字体索引 %s(属于&quot;%s&quot;)为负数</translation>
    </message>
    <message>
        <source>Cannot read the font file &quot;%s&quot;</source>
        <translation>无法读取字体文件&quot;%s&quot;</translation>
    </message>
    <message>
        <source>&quot;%s&quot; has CFF outlines, which the writer cannot embed; choose a face with TrueType outlines</source>
        <translation>&quot;%s&quot;使用 CFF 轮廓,无法嵌入;请选择 TrueType 轮廓的字体</translation>
    </message>
    <message>
        <source>&quot;%s&quot; is not a font file (TrueType .ttf/.otf or collection .ttc)</source>
        <translation>&quot;%s&quot;不是字体文件(TrueType .ttf/.otf 或字体集 .ttc)</translation>
    </message>
    <message>
        <source>Face index %s is out of range: &quot;%s&quot; holds faces 0 to %s</source>
        <translation>字体索引 %s 超出范围:&quot;%s&quot;包含的字体为 0 到 %s</translation>
    </message>
    <message>
        <source>&quot;%s&quot; (face %s) cannot be embedded: %s</source>
        <translation>&quot;%s&quot;(字体 %s)无法嵌入: %s</translation>
    </message>
    <message>
        <source>&quot;%s&quot; is a path, not a face name; a face file is chosen with SelectFontFile</source>
        <translation>&quot;%s&quot;是路径而不是字体名称;字体文件请用 SelectFontFile 选择</translation>
    </message>
    <message>
        <source>The face &quot;%s&quot; is installed only in a form the writer cannot embed (CFF outlines or bitmaps); choose another, or ask for substitution</source>
        <translation>字体&quot;%s&quot;只以无法嵌入的形式安装(CFF 轮廓或位图);请选择其他字体,或允许替换</translation>
    </message>
    <message>
        <source>No face named &quot;%s&quot; is installed; choose another, or ask for substitution</source>
        <translation>没有安装名为&quot;%s&quot;的字体;请选择其他字体,或允许替换</translation>
    </message>
    <message>
        <source>Damaged JPEG file: %s</source>
        <translation>JPEG文件已损坏: %s</translation>
    </message>
    <message>
        <source>The password is not UTF-8 text (byte %s)</source>
        <translation>密码不是 UTF-8 文本(字节 %s)</translation>
    </message>
    <message>
        <source>The password&apos;s character &quot;%s&quot; (%s) has no code in PDFDocEncoding, which RC4 and AES-128 passwords are written in: choose another character or AES-256</source>
        <translation>密码中的字符&quot;%s&quot;(%s)在 PDFDocEncoding 中没有编码,而 RC4 和 AES-128 的密码以此编码写入:请换一个字符或使用 AES-256</translation>
    </message>
    <message>
        <source>The password cannot be prepared for AES-256 (SASLprep): %s</source>
        <translation>无法为 AES-256 预处理密码(SASLprep): %s</translation>
    </message>
    <message>
        <source>The PDF file has no pages: %s</source>
        <translation>PDF文件没有页面: %s</translation>
    </message>
    <message>
        <source>Page %s of the PDF file cannot be read</source>
        <translation>无法读取PDF文件的第 %s 页</translation>
    </message>
    <message>
        <source>Page %s of the PDF file has no size</source>
        <translation>PDF文件的第 %s 页没有尺寸</translation>
    </message>
    <message>
        <source>Page %s of the PDF file cannot be drawn</source>
        <translation>无法绘制PDF文件的第 %s 页</translation>
    </message>
    <message>
        <source>No document is open</source>
        <translation>没有打开的文档</translation>
    </message>
    <message>
        <source>No presentation is open</source>
        <translation>没有打开的演示文稿</translation>
    </message>
    <message>
        <source>The document has no pages</source>
        <translation>文档没有页面</translation>
    </message>
    <message>
        <source>The document has no page %s</source>
        <translation>文档没有第 %s 页</translation>
    </message>
    <message>
        <source>The page setup of page %s has no size</source>
        <translation>第 %s 页的页面设置没有尺寸</translation>
    </message>
    <message>
        <source>The engine could not open %s</source>
        <translation>办公引擎无法打开%s</translation>
    </message>
    <message>
        <source>The engine could not go to page %s</source>
        <translation>办公引擎无法转到第 %s 页</translation>
    </message>
    <message>
        <source>The engine could not print the spreadsheet</source>
        <translation>办公引擎无法打印电子表格</translation>
    </message>
    <message>
        <source>The engine gave no picture of page %s</source>
        <translation>办公引擎没有给出第 %s 页的图片</translation>
    </message>
    <message>
        <source>the drawing of the pages is too large</source>
        <translation>页面的图形太大</translation>
    </message>
    <message>
        <source>The presentation has no slide %s</source>
        <translation>演示文稿没有第 %s 张幻灯片</translation>
    </message>
    <message>
        <source>The presentation has no slides: %s</source>
        <translation>演示文稿没有幻灯片: %s</translation>
    </message>
    <message>
        <source>A slide picture needs a size</source>
        <translation>幻灯片图片需要尺寸</translation>
    </message>
    <message>
        <source>The office engine could not draw slide %s</source>
        <translation>办公引擎无法绘制第 %s 张幻灯片</translation>
    </message>
    <message>
        <source>The office engine could not draw the slides</source>
        <translation>办公引擎无法绘制幻灯片</translation>
    </message>
    <message>
        <source>Cannot read the picture of slide %s</source>
        <translation>无法读取第 %s 张幻灯片的图片</translation>
    </message>
    <message>
        <source>Cannot save the page picture %s: %s</source>
        <translation>无法保存页面图片%s: %s</translation>
    </message>
    <message>
        <source>The page picture is empty</source>
        <translation>页面图片是空的</translation>
    </message>
    <message>
        <source>There is no page picture to save</source>
        <translation>没有要保存的页面图片</translation>
    </message>
    <message>
        <source>The page picture is too small to be saved</source>
        <translation>页面图片太小,无法保存</translation>
    </message>
    <message>
        <source>The office engine could not be started: no LibreOffice in %s</source>
        <translation>办公引擎无法启动: %s中没有 LibreOffice</translation>
    </message>
    <message>
        <source>The office engine could not be started (is LibreOffice installed in %s?)</source>
        <translation>办公引擎无法启动(LibreOffice 是否安装在%s?)</translation>
    </message>
    <message>
        <source>The office engine did not answer within %s seconds of its start</source>
        <translation>办公引擎启动后 %s 秒内没有响应</translation>
    </message>
    <message>
        <source>Stopped before the office engine started</source>
        <translation>在办公引擎启动之前已停止</translation>
    </message>
    <message>
        <source>Stopped while the office engine was starting</source>
        <translation>在办公引擎启动时已停止</translation>
    </message>
    <message>
        <source>Stopped while %m</source>
        <translation>在%m时已停止</translation>
    </message>
    <message>
        <source>The office engine did not answer while %m and was stopped</source>
        <translation>办公引擎在%m时没有响应,已被停止</translation>
    </message>
    <message>
        <source>The office engine ended unexpectedly while %m</source>
        <translation>办公引擎在%m时意外结束</translation>
    </message>
    <message>
        <source>The office engine went over its memory limit (%s MB) while %m</source>
        <translation>办公引擎超出了内存限制(%s MB),当时正在%m</translation>
    </message>
    <message>
        <source>The office engine went over its CPU time limit (%s seconds) while %m</source>
        <translation>办公引擎超出了 CPU 时间限制(%s 秒),当时正在%m</translation>
    </message>
    <message>
        <source>setting up the engine</source>
        <translation>设置引擎</translation>
    </message>
    <message>
        <source>the office engines cannot run in their sandbox here, so the service does not start (give --no-sandbox to serve without it): %m</source>
        <translation>办公引擎无法在此运行于沙箱中,因此服务不会启动(使用 --no-sandbox 可在无沙箱的情况下提供服务):%m</translation>
    </message>
    <message>
        <source>The office engine runs without its sandbox: %m</source>
        <translation>办公引擎在没有沙箱的情况下运行:%m</translation>
    </message>
    <message>
        <source>bubblewrap (bwrap) is not installed</source>
        <translation>未安装 bubblewrap (bwrap)</translation>
    </message>
    <message>
        <source>bubblewrap cannot make one here (%s; user namespaces may be turned off)</source>
        <translation>bubblewrap 无法在此创建沙箱(%s;用户命名空间可能已关闭)</translation>
    </message>
    <message>
        <source>cannot make a folder for the office engine&apos;s files: %s</source>
        <translation>无法为办公引擎的文件创建文件夹: %s</translation>
    </message>
    <message>
        <source>The office engine&apos;s pipe cannot be linked to %s: %s</source>
        <translation>无法将办公引擎的管道链接到 %s: %s</translation>
    </message>
    <message>
        <source>cannot read %s: %s</source>
        <translation>无法读取 %s: %s</translation>
    </message>
    <message>
        <source>cannot write %s: %s</source>
        <translation>无法写入 %s: %s</translation>
    </message>
    <message>
        <source>see zandrel --help</source>
        <translation>参见 zandrel --help</translation>
    </message>
    <message>
        <source>--link takes http, https and mailto addresses only, not &apos;%s&apos;</source>
        <translation>--link 只接受 http、https 和 mailto 地址,而不是&apos;%s&apos;</translation>
    </message>
    <message>
        <source>The office engine failed while %m: %s</source>
        <translation>办公引擎在%m时出错: %s</translation>
    </message>
    <message>
        <source>checking the connection</source>
        <translation>检查连接</translation>
    </message>
    <message>
        <source>recording the engine&apos;s version</source>
        <translation>记录引擎版本</translation>
    </message>
    <message>
        <source>connecting</source>
        <translation>连接</translation>
    </message>
    <message>
        <source>starting</source>
        <translation>启动</translation>
    </message>
    <message>
        <source>closing</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>closing the %m</source>
        <translation>关闭%m</translation>
    </message>
    <message>
        <source>examining the %m</source>
        <translation>检查%m</translation>
    </message>
    <message>
        <source>opening the %m</source>
        <translation>打开%m</translation>
    </message>
    <message>
        <source>opening %s</source>
        <translation>打开%s</translation>
    </message>
    <message>
        <source>saving %s</source>
        <translation>保存%s</translation>
    </message>
    <message>
        <source>reading the title</source>
        <translation>读取标题</translation>
    </message>
    <message>
        <source>reading the page setup</source>
        <translation>读取页面设置</translation>
    </message>
    <message>
        <source>counting the pages</source>
        <translation>统计页数</translation>
    </message>
    <message>
        <source>counting the slides</source>
        <translation>统计幻灯片数</translation>
    </message>
    <message>
        <source>measuring slide %s</source>
        <translation>测量第 %s 张幻灯片</translation>
    </message>
    <message>
        <source>drawing slide %s</source>
        <translation>绘制第 %s 张幻灯片</translation>
    </message>
    <message>
        <source>cannot read the current folder</source>
        <translation>无法读取当前文件夹</translation>
    </message>
    <message>
        <source>cannot prepare the connection to the office engine: %s</source>
        <translation>无法准备与办公引擎的连接: %s</translation>
    </message>
    <message>
        <source>cannot start %s: %s</source>
        <translation>无法启动%s: %s</translation>
    </message>
    <message>
        <source>process already started</source>
        <translation>进程已经启动</translation>
    </message>
    <message>
        <source>a program to start needs an absolute path</source>
        <translation>要启动的程序需要绝对路径</translation>
    </message>
    <message>
        <source>cannot create the process lifeline: %s</source>
        <translation>无法创建进程的生命线: %s</translation>
    </message>
    <message>
        <source>cannot start the process guard: %s</source>
        <translation>无法启动进程守护: %s</translation>
    </message>
    <message>
        <source>cannot create the folder guard&apos;s lifeline: %s</source>
        <translation>无法创建文件夹守护的生命线: %s</translation>
    </message>
    <message>
        <source>cannot start the folder guard: %s</source>
        <translation>无法启动文件夹守护: %s</translation>
    </message>
    <message>
        <source>cannot create a private temporary folder in %s: %s</source>
        <translation>无法在%s中创建私有临时文件夹: %s</translation>
    </message>
    <message>
        <source>Not a bitmap file: it does not start with &quot;BM&quot;</source>
        <translation>不是位图文件: 开头不是&quot;BM&quot;</translation>
    </message>
    <message>
        <source>Bitmap file too short: %m extends past the end of the file</source>
        <translation>位图文件太短: %m超出了文件末尾</translation>
    </message>
    <message>
        <source>file header</source>
        <translation>文件头</translation>
    </message>
    <message>
        <source>bitmap header</source>
        <translation>位图头</translation>
    </message>
    <message>
        <source>colour masks</source>
        <translation>颜色掩码</translation>
    </message>
    <message>
        <source>palette</source>
        <translation>调色板</translation>
    </message>
    <message>
        <source>pixel data</source>
        <translation>像素数据</translation>
    </message>
    <message>
        <source>Bitmap colour mask for %m is empty</source>
        <translation>位图的%m颜色掩码是空的</translation>
    </message>
    <message>
        <source>Bitmap colour mask for %m is not contiguous</source>
        <translation>位图的%m颜色掩码不连续</translation>
    </message>
    <message>
        <source>red</source>
        <translation>红色</translation>
    </message>
    <message>
        <source>green</source>
        <translation>绿色</translation>
    </message>
    <message>
        <source>blue</source>
        <translation>蓝色</translation>
    </message>
    <message>
        <source>Bitmap colour masks are only valid with 16 or 32 bits per pixel</source>
        <translation>位图颜色掩码只适用于每像素16位或32位</translation>
    </message>
    <message>
        <source>Bitmap has zero width or height</source>
        <translation>位图的宽度或高度为零</translation>
    </message>
    <message>
        <source>Bitmap header has %s planes; only 1 is valid</source>
        <translation>位图头有 %s 个平面;只有 1 个才有效</translation>
    </message>
    <message>
        <source>Bitmap palette too large: %s entries for %s bits per pixel</source>
        <translation>位图调色板太大: %s 项,每像素 %s 位</translation>
    </message>
    <message>
        <source>Bitmap pixel data offset %s is outside the file</source>
        <translation>位图像素数据的偏移 %s 在文件之外</translation>
    </message>
    <message>
        <source>Bitmap size cannot be negative</source>
        <translation>位图尺寸不能为负</translation>
    </message>
    <message>
        <source>Bitmap too large for a bitmap file</source>
        <translation>位图太大,无法存为位图文件</translation>
    </message>
    <message>
        <source>Bitmap too large: %s x %s pixels</source>
        <translation>位图太大: %s x %s 像素</translation>
    </message>
    <message>
        <source>Bitmap too large: %s x %s pixels (at most %s per side)</source>
        <translation>位图太大: %s x %s 像素(每边最多 %s)</translation>
    </message>
    <message>
        <source>Bitmap too large: %s x %s pixels need more than %s bytes</source>
        <translation>位图太大: %s x %s 像素需要超过 %s 字节</translation>
    </message>
    <message>
        <source>Not enough memory for a bitmap of %s bytes</source>
        <translation>内存不足,无法分配 %s 字节的位图</translation>
    </message>
    <message>
        <source>RLE-compressed bitmaps are not supported</source>
        <translation>不支持RLE压缩的位图</translation>
    </message>
    <message>
        <source>This bitmap has no palette</source>
        <translation>此位图没有调色板</translation>
    </message>
    <message>
        <source>Too many palette entries for this pixel format</source>
        <translation>调色板项对此像素格式太多</translation>
    </message>
    <message>
        <source>Unsupported bitmap compression %s</source>
        <translation>不支持的位图压缩方式 %s</translation>
    </message>
    <message>
        <source>Unsupported bitmap depth of %s bits per pixel</source>
        <translation>不支持每像素 %s 位的位图</translation>
    </message>
    <message>
        <source>Unsupported bitmap header size %s</source>
        <translation>不支持的位图头大小 %s</translation>
    </message>
    <message>
        <source>Unsupported bitmap pixel format</source>
        <translation>不支持的位图像素格式</translation>
    </message>
    <message>
        <source>Bitmap in metafile: %m</source>
        <translation>图元文件中的位图: %m</translation>
    </message>
    <message>
        <source>no header</source>
        <translation>没有头</translation>
    </message>
    <message>
        <source>header size</source>
        <translation>头大小错误</translation>
    </message>
    <message>
        <source>size</source>
        <translation>尺寸错误</translation>
    </message>
    <message>
        <source>too many pixels</source>
        <translation>像素太多</translation>
    </message>
    <message>
        <source>bit count</source>
        <translation>位数错误</translation>
    </message>
    <message>
        <source>RLE8 needs 8 bits</source>
        <translation>RLE8 需要8位</translation>
    </message>
    <message>
        <source>RLE4 needs 4 bits</source>
        <translation>RLE4 需要4位</translation>
    </message>
    <message>
        <source>bit fields need 16 or 32 bits</source>
        <translation>位域需要16位或32位</translation>
    </message>
    <message>
        <source>compression</source>
        <translation>压缩方式错误</translation>
    </message>
    <message>
        <source>RLE cannot be top-down</source>
        <translation>RLE 不能自上而下</translation>
    </message>
    <message>
        <source>bits shorter than the header says</source>
        <translation>位数据比头中说的短</translation>
    </message>
    <message>
        <source>source rectangle outside the bitmap</source>
        <translation>源矩形在位图之外</translation>
    </message>
    <message>
        <source>Bitmap over the drawing&apos;s pixel budget</source>
        <translation>位图超出了图形的像素限额</translation>
    </message>
    <message>
        <source>Angle arc with an angle that is not a number</source>
        <translation>角度弧的角度不是数字</translation>
    </message>
    <message>
        <source>Metafile placement out of range</source>
        <translation>图元文件的位置超出范围</translation>
    </message>
    <message>
        <source>Metafile point out of range</source>
        <translation>图元文件的点超出范围</translation>
    </message>
    <message>
        <source>Metafile record %s counts more items than it holds</source>
        <translation>图元文件记录 %s 声明的项数多于它包含的</translation>
    </message>
    <message>
        <source>Metafile record %s is shorter than its fields</source>
        <translation>图元文件记录 %s 比它的字段短</translation>
    </message>
    <message>
        <source>Metafile too large</source>
        <translation>图元文件太大</translation>
    </message>
    <message>
        <source>Metafile transform out of range</source>
        <translation>图元文件的变换超出范围</translation>
    </message>
    <message>
        <source>World transform out of range</source>
        <translation>世界变换超出范围</translation>
    </message>
    <message>
        <source>Unknown world transform mode</source>
        <translation>未知的世界变换模式</translation>
    </message>
    <message>
        <source>Object slot beyond the table</source>
        <translation>对象槽位超出了对象表</translation>
    </message>
    <message>
        <source>Pattern brush too large</source>
        <translation>图案画刷太大</translation>
    </message>
    <message>
        <source>Poly-poly record counts more points than it holds</source>
        <translation>多重多边形记录声明的点数多于它包含的</translation>
    </message>
    <message>
        <source>Region combination without a region</source>
        <translation>区域组合缺少区域</translation>
    </message>
    <message>
        <source>Region data outside its record</source>
        <translation>区域数据在记录之外</translation>
    </message>
    <message>
        <source>Region header size</source>
        <translation>区域头大小错误</translation>
    </message>
    <message>
        <source>Region record without a brush</source>
        <translation>区域记录缺少画刷</translation>
    </message>
    <message>
        <source>Region rectangles outside their data</source>
        <translation>区域矩形在其数据之外</translation>
    </message>
    <message>
        <source>Region too complex to frame</source>
        <translation>区域太复杂,无法描边</translation>
    </message>
    <message>
        <source>Unknown region mode</source>
        <translation>未知的区域模式</translation>
    </message>
    <message>
        <source>Gradient vertex out of range</source>
        <translation>渐变顶点超出范围</translation>
    </message>
    <message>
        <source>Unknown gradient mode</source>
        <translation>未知的渐变模式</translation>
    </message>
    <message>
        <source>Too many saved states in metafile</source>
        <translation>图元文件中保存的状态太多</translation>
    </message>
    <message>
        <source>Text far off the page</source>
        <translation>文字远在页面之外</translation>
    </message>
    <message>
        <source>Texture brush without a bitmap</source>
        <translation>纹理画刷缺少位图</translation>
    </message>
    <message>
        <source>EMF+ bitmap size</source>
        <translation>EMF+ 位图尺寸错误</translation>
    </message>
    <message>
        <source>EMF+ bitmap stride</source>
        <translation>EMF+ 位图行宽错误</translation>
    </message>
    <message>
        <source>EMF+ brush missing</source>
        <translation>缺少 EMF+ 画刷</translation>
    </message>
    <message>
        <source>EMF+ clip combination too complex</source>
        <translation>EMF+ 剪裁组合太复杂</translation>
    </message>
    <message>
        <source>EMF+ clip object missing</source>
        <translation>缺少 EMF+ 剪裁对象</translation>
    </message>
    <message>
        <source>EMF+ clip object of the wrong kind</source>
        <translation>EMF+ 剪裁对象的类型错误</translation>
    </message>
    <message>
        <source>EMF+ dash pattern too long</source>
        <translation>EMF+ 虚线样式太长</translation>
    </message>
    <message>
        <source>EMF+ font missing</source>
        <translation>缺少 EMF+ 字体</translation>
    </message>
    <message>
        <source>EMF+ image missing</source>
        <translation>缺少 EMF+ 图像</translation>
    </message>
    <message>
        <source>EMF+ image over the drawing&apos;s pixel budget</source>
        <translation>EMF+ 图像超出了图形的像素限额</translation>
    </message>
    <message>
        <source>EMF+ image that cannot be drawn</source>
        <translation>无法绘制的 EMF+ 图像</translation>
    </message>
    <message>
        <source>EMF+ image without three points</source>
        <translation>EMF+ 图像缺少三个点</translation>
    </message>
    <message>
        <source>EMF+ number out of range</source>
        <translation>EMF+ 数值超出范围</translation>
    </message>
    <message>
        <source>EMF+ object larger than it said</source>
        <translation>EMF+ 对象比它声明的大</translation>
    </message>
    <message>
        <source>EMF+ palette too long</source>
        <translation>EMF+ 调色板太长</translation>
    </message>
    <message>
        <source>EMF+ path missing</source>
        <translation>缺少 EMF+ 路径</translation>
    </message>
    <message>
        <source>EMF+ pen missing</source>
        <translation>缺少 EMF+ 画笔</translation>
    </message>
    <message>
        <source>EMF+ pixel format</source>
        <translation>EMF+ 像素格式错误</translation>
    </message>
    <message>
        <source>EMF+ point count past its record</source>
        <translation>EMF+ 点数超出了记录</translation>
    </message>
    <message>
        <source>EMF+ record cut short</source>
        <translation>EMF+ 记录被截断</translation>
    </message>
    <message>
        <source>EMF+ record size</source>
        <translation>EMF+ 记录大小错误</translation>
    </message>
    <message>
        <source>EMF+ rectangle count past its record</source>
        <translation>EMF+ 矩形数超出了记录</translation>
    </message>
    <message>
        <source>EMF+ region missing</source>
        <translation>缺少 EMF+ 区域</translation>
    </message>
    <message>
        <source>EMF+ region nested too deeply</source>
        <translation>EMF+ 区域嵌套太深</translation>
    </message>
    <message>
        <source>EMF+ region too complex</source>
        <translation>EMF+ 区域太复杂</translation>
    </message>
    <message>
        <source>EMF+ string past its record</source>
        <translation>EMF+ 字符串超出了记录</translation>
    </message>
    <message>
        <source>EMF+ transform out of range</source>
        <translation>EMF+ 变换超出范围</translation>
    </message>
    <message>
        <source>Too many EMF+ saved states</source>
        <translation>EMF+ 保存的状态太多</translation>
    </message>
    <message>
        <source>Unknown EMF+ brush</source>
        <translation>未知的 EMF+ 画刷</translation>
    </message>
    <message>
        <source>Unknown EMF+ region node</source>
        <translation>未知的 EMF+ 区域节点</translation>
    </message>
    <message>
        <source>&quot;%s&quot; has no Unicode form</source>
        <translation>&quot;%s&quot;没有Unicode形式</translation>
    </message>
    <message>
        <source>Cannot convert text to unicode</source>
        <translation>无法把文字转换为Unicode</translation>
    </message>
    <message>
        <source>No converter for code page %s</source>
        <translation>没有代码页 %s 的转换器</translation>
    </message>
    <message>
        <source>The page has no open canvas</source>
        <translation>页面没有打开的画布</translation>
    </message>
    <message>
        <source>Resolution must be a positive number of units per inch</source>
        <translation>分辨率必须是每英寸正数个单位</translation>
    </message>
    <message>
        <source>The PDF file is larger than its cross-reference table can address (2 GiB)</source>
        <translation>PDF文件大于其交叉引用表能寻址的大小(2 GiB)</translation>
    </message>
    <message>
        <source>Object %s was numbered but never written</source>
        <translation>对象 %s 已编号但从未写入</translation>
    </message>
    <message>
        <source>The action does not belong to this document</source>
        <translation>该动作不属于此文档</translation>
    </message>
    <message>
        <source>File identifier must be 32 hex digits</source>
        <translation>文件标识符必须是32位十六进制数字</translation>
    </message>
    <message>
        <source>File key has the wrong length</source>
        <translation>文件密钥的长度错误</translation>
    </message>
    <message>
        <source>%m: not a hex digit</source>
        <translation>%m: 不是十六进制数字</translation>
    </message>
    <message>
        <source>%m: odd number of hex digits</source>
        <translation>%m: 十六进制数字的个数是奇数</translation>
    </message>
    <message>
        <source>File identifier</source>
        <translation>文件标识符</translation>
    </message>
    <message>
        <source>Hex string</source>
        <translation>十六进制字符串</translation>
    </message>
    <message>
        <source>Not set output stream.</source>
        <translation>没有设置输出流.</translation>
    </message>
    <message>
        <source>Not b/w image.</source>
        <translation>不是黑白图像.</translation>
    </message>
    <message>
        <source>Unknown CCITT coding %s</source>
        <translation>未知的CCITT编码 %s</translation>
    </message>
    <message>
        <source>the field &apos;%s&apos; is empty</source>
        <translation>字段&apos;%s&apos;为空</translation>
    </message>
    <message>
        <source>%s is a flag: its field is empty, 1, true, 0 or false, not &apos;%s&apos;</source>
        <translation>%s 是开关选项:其字段应为空、1、true、0 或 false,而不是&apos;%s&apos;</translation>
    </message>
    <message>
        <source>unknown field &apos;%s&apos;</source>
        <translation>未知字段&apos;%s&apos;</translation>
    </message>
    <message>
        <source>a document job takes one file</source>
        <translation>文档任务只接受一个文件</translation>
    </message>
    <message>
        <source>the engine did not start: %s</source>
        <translation>转换引擎未能启动:%s</translation>
    </message>
    <message>
        <source>cannot read the token file &apos;%s&apos;</source>
        <translation>无法读取令牌文件&apos;%s&apos;</translation>
    </message>
    <message>
        <source>the token in &apos;%s&apos; is shorter than 16 characters</source>
        <translation>&apos;%s&apos; 中的令牌短于 16 个字符</translation>
    </message>
    <message>
        <source>cannot make a pipe</source>
        <translation>无法创建管道</translation>
    </message>
    <message>
        <source>cannot read random bytes</source>
        <translation>无法读取随机字节</translation>
    </message>
    <message>
        <source>Redis cannot be reached: %s</source>
        <translation>无法连接 Redis:%s</translation>
    </message>
    <message>
        <source>Redis cannot be reached</source>
        <translation>无法连接 Redis</translation>
    </message>
    <message>
        <source>Redis refused %s: %s</source>
        <translation>Redis 拒绝了 %s:%s</translation>
    </message>
    <message>
        <source>cannot make a working folder</source>
        <translation>无法创建工作文件夹</translation>
    </message>
    <message>
        <source>cannot write %s</source>
        <translation>无法写入 %s</translation>
    </message>
    <message>
        <source>serve takes no file: &apos;%s&apos;</source>
        <translation>serve 不接受文件:&apos;%s&apos;</translation>
    </message>
    <message>
        <source>--listen needs ADDR:PORT, not &apos;%s&apos;</source>
        <translation>--listen 需要 地址:端口,而不是&apos;%s&apos;</translation>
    </message>
    <message>
        <source>--queue needs a number from 1 to 100000, not &apos;%s&apos;</source>
        <translation>--queue 需要 1 到 100000 之间的数字,而不是&apos;%s&apos;</translation>
    </message>
    <message>
        <source>--max-upload needs a size such as 100M (at most 64G), not &apos;%s&apos;</source>
        <translation>--max-upload 需要一个大小,例如 100M(最大 64G),而不是&apos;%s&apos;</translation>
    </message>
    <message>
        <source>--recycle-after needs a number from 0 to 1000000, not &apos;%s&apos;</source>
        <translation>--recycle-after 需要 0 到 1000000 之间的数字,而不是&apos;%s&apos;</translation>
    </message>
    <message>
        <source>--recycle-memory needs a size such as 1G (at most 64G; 0: no bound), not &apos;%s&apos;</source>
        <translation>--recycle-memory 需要一个大小,例如 1G(最大 64G;0 表示不限),而不是&apos;%s&apos;</translation>
    </message>
    <message>
        <source>%s needs a number of seconds from 1 to 604800, not &apos;%s&apos;</source>
        <translation>%s 需要 1 到 604800 之间的秒数,而不是&apos;%s&apos;</translation>
    </message>
    <message>
        <source>cannot listen on %s:%s: %s</source>
        <translation>无法在 %s:%s 上监听:%s</translation>
    </message>
    <message>
        <source>--redis: the database in &apos;%s&apos; is no number</source>
        <translation>--redis:&apos;%s&apos; 中的数据库不是数字</translation>
    </message>
    <message>
        <source>--redis: unix:// needs an absolute socket path, not &apos;%s&apos;</source>
        <translation>--redis:unix:// 需要套接字的绝对路径,而不是&apos;%s&apos;</translation>
    </message>
    <message>
        <source>--redis takes redis://HOST[:PORT][/DB] or unix:///PATH, not &apos;%s&apos;</source>
        <translation>--redis 接受 redis://主机[:端口][/数据库] 或 unix:///路径,而不是&apos;%s&apos;</translation>
    </message>
    <message>
        <source>--redis: no closing ] in &apos;%s&apos;</source>
        <translation>--redis:&apos;%s&apos; 中缺少右括号 ]</translation>
    </message>
    <message>
        <source>--redis: the port in &apos;%s&apos; is no port number</source>
        <translation>--redis:&apos;%s&apos; 中的端口不是端口号</translation>
    </message>
    <message>
        <source>--redis: no host in &apos;%s&apos;</source>
        <translation>--redis:&apos;%s&apos; 中没有主机</translation>
    </message>
    <message>
        <source>passwords are not stored in Redis unless the service has --secret-file</source>
        <translation>除非服务带有 --secret-file,否则密码不会存入 Redis</translation>
    </message>
    <message>
        <source>the outcome of job %s is lost: %s</source>
        <translation>作业 %s 的结果已丢失:%s</translation>
    </message>
    <message>
        <source>cannot read the secret file &apos;%s&apos;</source>
        <translation>无法读取密钥文件&apos;%s&apos;</translation>
    </message>
    <message>
        <source>cannot seal a value</source>
        <translation>无法封存一个值</translation>
    </message>
    <message>
        <source>the secret in &apos;%s&apos; is shorter than 32 characters</source>
        <translation>&apos;%s&apos; 中的密钥短于 32 个字符</translation>
    </message>
    <message>
        <source>A string of object %s was made outside it: it cannot be written with object streams</source>
        <translation>对象 %s 的字符串是在其外部生成的:无法用对象流写入</translation>
    </message>
    <message>
        <source>Object %s has strings and a stream: it cannot be written with object streams</source>
        <translation>对象 %s 既有字符串又有流:无法用对象流写入</translation>
    </message>
    <message>
        <source>Object %s was not finished before the next began</source>
        <translation>对象 %s 在下一个对象开始前尚未完成</translation>
    </message>
    <message>
        <source>This JBIG2 mask was coded for another document</source>
        <translation>此 JBIG2 蒙版是为另一个文档编码的</translation>
    </message>
    <message>
        <source>A JBIG2 segment may refer to four others at most here</source>
        <translation>此处一个 JBIG2 段最多只能引用四个其他段</translation>
    </message>
    <message>
        <source>The JBIG2 symbols since this mark are in use by masks already added</source>
        <translation>此标记之后的 JBIG2 符号正被已添加的蒙版使用</translation>
    </message>
    <message>
        <source>This JBIG2 mask was coded before a rollback of its symbols, or for another document</source>
        <translation>此 JBIG2 蒙版是在其符号回滚之前编码的,或是为另一个文档编码的</translation>
    </message>
    <message>
        <source>This JBIG2 mask was not coded against this document&apos;s symbols</source>
        <translation>此 JBIG2 蒙版不是按本文档的符号编码的</translation>
    </message>
    <message>
        <source>JPEG 2000 coding failed: %s</source>
        <translation>JPEG 2000 编码失败:%s</translation>
    </message>
    <message>
        <source>JPEG 2000 coding needs a picture: the bitmap is empty</source>
        <translation>JPEG 2000 编码需要图片:位图为空</translation>
    </message>
    <message>
        <source>JPEG 2000 coding takes grey or colour pictures, not 1-bit bitmaps (code those as masks)</source>
        <translation>JPEG 2000 编码只接受灰度或彩色图片,不接受 1 位位图(请将其编码为蒙版)</translation>
    </message>
</context>
</TS>
