#!/usr/bin/python3
# The web interface in a real browser (headless Chromium through WebDriver):
# a user logs in, sends a personal mail and a bulletin, sees the bulletin in
# its board's listing and reads it; the addressee logs in and reads his mail;
# the sysop's page shows the running sessions. Screenshots of the main pages
# go to the output directory. Arguments: varnuma binary, source directory,
# output directory.
import os, shutil, signal, socket, subprocess, sys, tempfile, time
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

binary, source, out = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(out, exist_ok=True)

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

home = tempfile.mkdtemp(prefix="varnuma-web-")
shutil.copytree(os.path.join(source, "dist"), home, dirs_exist_ok=True)
web = free_port()
with open(os.path.join(home, "link.vrn"), "w") as f:
    f.write("[tcp]\nlisten = 127.0.0.1 %d raw\n[web]\nlisten = 127.0.0.1 %d\n" % (free_port(), web))
box = subprocess.Popen([binary, "/N"], env=dict(os.environ, VARNUMA_HOME=home),
                       stdout=open(os.path.join(home, "output.txt"), "w"), stderr=subprocess.STDOUT)

def console(lines):
    sock_path = os.path.join(home, "console.sock")
    for _ in range(100):
        if os.path.exists(sock_path):
            break
        time.sleep(0.1)
    c = socket.socket(socket.AF_UNIX)
    c.connect(sock_path)
    c.settimeout(10)
    def expect(text):
        got = b""
        while text.encode() not in got:
            got += c.recv(4096)
        return got
    expect("login: ")
    c.sendall(b".\r")
    expect("-->")
    for line in lines:
        c.sendall(line.encode() + b"\r")
        expect("-->")
    c.close()

failures = []
browser = None
def check(condition, what):
    # condition: a function, tried until it holds or 10 s have passed (a
    # click's page may still be loading)
    for _ in range(50):
        if condition():
            return
        time.sleep(0.2)
    failures.append(what)
    print("FAILED:", what)
    if browser:
        print(browser.page_source)

try:
    console(["SETUSER G1AAA TTYPW pw1234", "SETUSER G2BBB TTYPW pw5678", "SETUSER G2BBB FORWARD N0CALL",
             "SETUSER N0CALL TTYPW sysop1"])
    options = webdriver.ChromeOptions()
    for a in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=900,1000"):
        options.add_argument(a)
    browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    base = "http://127.0.0.1:%d" % web

    def login(call, password):
        browser.delete_all_cookies()
        browser.get(base + "/")
        browser.find_element(By.ID, "call").send_keys(call)
        browser.find_element(By.ID, "password").send_keys(password)
        browser.find_element(By.ID, "login").click()
        check(lambda: ("Log out " + call) in browser.page_source, call + " is logged in")

    login("G1AAA", "pw1234")
    browser.save_screenshot(os.path.join(out, "boards.png"))
    for kind, to, subject in (("SP", "G2BBB", "Hello Bob from the web"), ("SB", "ALL", "Web bulletin <b>bold</b>")):
        browser.get(base + "/send")
        Select(browser.find_element(By.ID, "kind")).select_by_value(kind)
        browser.find_element(By.ID, "to").send_keys(to)
        if kind == "SB":
            browser.find_element(By.ID, "at").send_keys("WW")
        browser.find_element(By.ID, "subject").send_keys(subject)
        browser.find_element(By.ID, "text").send_keys("First line\nSecond line")
        browser.find_element(By.TAG_NAME, "form").find_element(By.XPATH, "//button[text()='Send']").click()
        check(lambda: "stored" in browser.page_source, "the %s is stored" % kind)
    browser.save_screenshot(os.path.join(out, "send.png"))
    browser.get(base + "/board?b=ALL")
    check(lambda: "Web bulletin &lt;b&gt;bold&lt;/b&gt;" in browser.page_source, "the bulletin is listed, escaped")
    browser.save_screenshot(os.path.join(out, "listing.png"))
    browser.find_element(By.CSS_SELECTOR, "pre a").click()
    check(lambda: "Second line" in browser.page_source, "the bulletin is read")
    browser.save_screenshot(os.path.join(out, "read.png"))

    login("G2BBB", "pw5678")
    browser.get(base + "/board?b=G2BBB")
    check(lambda: "Hello Bob from the web" in browser.page_source, "the addressee sees his mail")
    browser.find_element(By.CSS_SELECTOR, "pre a").click()
    check(lambda: "First line" in browser.page_source, "the addressee reads it")

    login("N0CALL", "sysop1")
    browser.get(base + "/sysop")
    check(lambda: "N0CALL" in browser.page_source.split("<h2>Tasks</h2>")[-1], "the sysop page shows the session")
    browser.save_screenshot(os.path.join(out, "sysop.png"))
    browser.quit()
finally:
    box.send_signal(signal.SIGTERM)
    code = box.wait(timeout=30)
    if code != 0:
        failures.append("the mailbox stops with 0")
    if failures:
        print(open(os.path.join(home, "output.txt")).read())
    shutil.rmtree(home, ignore_errors=True)
sys.exit(1 if failures else 0)
