<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>Messages</name>
    <message>
        <source>进度</source>
        <translation>Progress</translation>
    </message>
    <message>
        <source>你确定终止吗</source>
        <translation>Are you sure you want to stop?</translation>
    </message>
    <message>
        <source>终止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>正在扫描</source>
        <translation>Scanning</translation>
    </message>
    <message>
        <source>正在导出Pdf</source>
        <translation>Exporting the PDF</translation>
    </message>
    <message>
        <source>word文档文件不能为空</source>
        <translation>The Word document is not given</translation>
    </message>
    <message>
        <source>ppt文档文件不能为空</source>
        <translation>The PowerPoint file is not given</translation>
    </message>
    <message>
        <source>%s文档文件不存在</source>
        <translation>The document %s does not exist</translation>
    </message>
    <message>
        <source>图片文件不能为空</source>
        <translation>The picture file is not given</translation>
    </message>
    <message>
        <source>%s图片文件不存在</source>
        <translation>The picture %s does not exist</translation>
    </message>
    <message>
        <source>pdf文档文件不能为空</source>
        <translation>The PDF file is not given</translation>
    </message>
    <message>
        <source>%s源文件与输出的pdf文件相同,不能覆盖</source>
        <translation>%s is the source file and cannot be replaced by the PDF file</translation>
    </message>
    <message>
        <source>%s文件已存在是否删除</source>
        <translation>The file %s exists. Delete it?</translation>
    </message>
    <message>
        <source>%s文档文件已存在,无法删除</source>
        <translation>The file %s exists and cannot be deleted</translation>
    </message>
    <message>
        <source>%s是文件夹,不是文件</source>
        <translation>%s is a folder, not a file</translation>
    </message>
    <message>
        <source>%s不是普通文件,不能替换</source>
        <translation>%s is not a regular file and cannot be replaced</translation>
    </message>
    <message>
        <source>word已运行,请自己保存文件，关闭word</source>
        <translation>The office program is running. Please save your files and close it</translation>
    </message>
    <message>
        <source>word已运行,是否需要程序管理关闭word</source>
        <translation>The office program is running. Shall Zandrel close it?</translation>
    </message>
    <message>
        <source>文档受密码保护,请输入密码</source>
        <translation>The document is protected by a password. Enter the password</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>转换失败的文件:%s</source>
        <translation>Files that could not be converted:%s</translation>
    </message>
    <message>
        <source>本版本尚不能进行word转pdf</source>
        <translation>This build cannot convert Word documents</translation>
    </message>
    <message>
        <source>本版本尚不能进行ppt转pdf</source>
        <translation>This build cannot convert PowerPoint files</translation>
    </message>
    <message>
        <source>打开文件%s</source>
        <translation>Open file %s</translation>
    </message>
    <message>
        <source>操作系统内存资源不足！</source>
        <translation>The system is out of memory!</translation>
    </message>
    <message>
        <source>文件找不到！</source>
        <translation>File not found!</translation>
    </message>
    <message>
        <source>路径找不到！</source>
        <translation>Path not found!</translation>
    </message>
    <message>
        <source>文件执行格式错误，不能打开！</source>
        <translation>The file&apos;s format is wrong; it cannot be opened!</translation>
    </message>
    <message>
        <source>文件名错误！</source>
        <translation>Wrong file name!</translation>
    </message>
    <message>
        <source>文件运行错误！</source>
        <translation>The file cannot be opened!</translation>
    </message>
    <message>
        <source>页码范围: %s</source>
        <translation>Page range: %s</translation>
    </message>
</context>
<context>
    <name>zandrel::TFrmMarks</name>
    <message>
        <source>标记与文档属性</source>
        <translation>Marks and document properties</translation>
    </message>
    <message>
        <source>水印</source>
        <translation>Stamp</translation>
    </message>
    <message>
        <source>随机颜色</source>
        <translation>Random colours</translation>
    </message>
    <message>
        <source>颜色...</source>
        <translation>Colour...</translation>
    </message>
    <message>
        <source>文字</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>颜色</source>
        <translation>Colour</translation>
    </message>
    <message>
        <source>页脚(第2页起)</source>
        <translation>Footer (from page 2)</translation>
    </message>
    <message>
        <source>与链接文字相同</source>
        <translation>Same as the link text</translation>
    </message>
    <message>
        <source>页码</source>
        <translation>Page numbers</translation>
    </message>
    <message>
        <source>链接文字</source>
        <translation>Link text</translation>
    </message>
    <message>
        <source>链接地址</source>
        <translation>Link address</translation>
    </message>
    <message>
        <source>联系方式</source>
        <translation>Contact line</translation>
    </message>
    <message>
        <source>第一行</source>
        <translation>First line</translation>
    </message>
    <message>
        <source>第二行</source>
        <translation>Second line</translation>
    </message>
    <message>
        <source>图标(PNG图片)</source>
        <translation>Logo (PNG picture)</translation>
    </message>
    <message>
        <source>浏览</source>
        <translation>Browse</translation>
    </message>
    <message>
        <source>左上</source>
        <translation>Top left</translation>
    </message>
    <message>
        <source>右上</source>
        <translation>Top right</translation>
    </message>
    <message>
        <source>左下</source>
        <translation>Bottom left</translation>
    </message>
    <message>
        <source>右下</source>
        <translation>Bottom right</translation>
    </message>
    <message>
        <source>居中</source>
        <translation>Centre</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>不透明度</source>
        <translation>Opacity</translation>
    </message>
    <message>
        <source>位置</source>
        <translation>Position</translation>
    </message>
    <message>
        <source>标记方式</source>
        <translation>How the marks are drawn</translation>
    </message>
    <message>
        <source>PDF文字,在页面图片之上</source>
        <translation>As PDF text over the page pictures</translation>
    </message>
    <message>
        <source>画入页面图片,不能删除</source>
        <translation>Into the page pictures, where they cannot be removed</translation>
    </message>
    <message>
        <source>PDF文档属性</source>
        <translation>PDF document properties</translation>
    </message>
    <message>
        <source>文档自己的标题或文件名</source>
        <translation>The document&apos;s own title, or its file name</translation>
    </message>
    <message>
        <source>标题</source>
        <translation>Title</translation>
    </message>
    <message>
        <source>作者</source>
        <translation>Author</translation>
    </message>
    <message>
        <source>主题</source>
        <translation>Subject</translation>
    </message>
    <message>
        <source>预览(第2页)</source>
        <translation>Preview (page 2)</translation>
    </message>
    <message>
        <source>无标记</source>
        <translation>No marks</translation>
    </message>
    <message>
        <source>默认标记</source>
        <translation>Built-in marks</translation>
    </message>
    <message>
        <source>Word和PDF页面上的斜线文字</source>
        <translation>Slanted lines on Word and PDF pages</translation>
    </message>
</context>
<context>
    <name>zandrel::TFrmwordtopdf</name>
    <message>
        <source>浏览</source>
        <translation>Browse</translation>
    </message>
    <message>
        <source>导出图片pdf质量(%1%)</source>
        <translation>Picture quality in the PDF (%1%)</translation>
    </message>
    <message>
        <source>转换方式</source>
        <translation>Conversion</translation>
    </message>
    <message>
        <source>word转pdf</source>
        <translation>Word to PDF</translation>
    </message>
    <message>
        <source>ppt转pdf</source>
        <translation>PowerPoint to PDF</translation>
    </message>
    <message>
        <source>图片转pdf</source>
        <translation>Picture to PDF</translation>
    </message>
    <message>
        <source>下一步</source>
        <translation>Next</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>导出方式</source>
        <translation>Export method</translation>
    </message>
    <message>
        <source>方式一</source>
        <translation>Method 1</translation>
    </message>
    <message>
        <source>方式二</source>
        <translation>Method 2</translation>
    </message>
    <message>
        <source>文字清晰</source>
        <translation>Sharp text</translation>
    </message>
    <message>
        <source>选择输出的pdf</source>
        <translation>Output PDF file</translation>
    </message>
    <message>
        <source>选择word文档</source>
        <translation>Word document</translation>
    </message>
    <message>
        <source>上一步</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>转换</source>
        <translation>Convert</translation>
    </message>
    <message>
        <source>选择PPT文件</source>
        <translation>PowerPoint file</translation>
    </message>
    <message>
        <source>Pdf一页对应PPT幻灯片的数量</source>
        <translation>Slides per PDF page</translation>
    </message>
    <message>
        <source>选择图片</source>
        <translation>Picture</translation>
    </message>
    <message>
        <source>设置PDF纸张大小</source>
        <translation>PDF paper size</translation>
    </message>
    <message>
        <source>正在转换，是否终止转换并退出？</source>
        <translation>A conversion is running. Stop it and exit?</translation>
    </message>
    <message>
        <source>默认前10页; 如 1-3,7  5-  all</source>
        <translation>First 10 pages if empty; e.g. 1-3,7  5-  all</translation>
    </message>
    <message>
        <source>标记...</source>
        <translation>Marks...</translation>
    </message>
    <message>
        <source>页码</source>
        <translation>Pages</translation>
    </message>
    <message>
        <source>幻灯片</source>
        <translation>Slides</translation>
    </message>
    <message>
        <source>保留原图</source>
        <translation>Keep photos as they are</translation>
    </message>
    <message>
        <source>JPEG照片原样放入PDF,不缩小不重新压缩</source>
        <translation>JPEG photos go into the PDF byte for byte, neither reduced nor compressed again</translation>
    </message>
    <message>
        <source>默认前10张; 如 1-3,7  5-  all</source>
        <translation>First 10 slides if empty; e.g. 1-3,7  5-  all</translation>
    </message>
</context>
<context>
    <name>zandrel::TMyProgress</name>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
</TS>
